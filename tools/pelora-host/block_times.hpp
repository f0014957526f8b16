// --block-times FILE: the wall-clock instant at which each block went into process(), for the
// browser latency benchmark (bench/e2e), which sets it beside the instants at which the receiver
// page got that block's frames. Kept in memory while running, written out when the host stops.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace pelora::host {

class BlockTimes {
  public:
    /// Room for `capacity` blocks, reserved now; later blocks are not recorded.
    explicit BlockTimes(std::size_t capacity) { times_.reserve(capacity); }

    /// CLOCK_REALTIME now, as the time of the next block. No allocation.
    void record() noexcept {
        if (times_.size() == times_.capacity()) return;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        times_.push_back(now);
    }

    /// One line per block: its index from 0 and the time in nanoseconds since the epoch.
    [[nodiscard]] bool write(const std::string& path) const;

  private:
    std::vector<timespec> times_;
};

}  // namespace pelora::host
