// The reference count every object we hand a host carries. Hosts may add and drop references
// on any thread, so the count is atomic; the object that owns it deletes itself at zero.
#pragma once

#include <atomic>
#include <cstdint>

namespace pelora::framework {

class RefCount {
  public:
    /// [any-thread] The new count.
    std::uint32_t add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

    /// [any-thread] The new count. The release half orders this thread's use of the object before
    /// the deletion; the acquire half makes every other thread's use visible to the deleter.
    std::uint32_t drop() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  private:
    std::atomic<std::uint32_t> count_{1};  // a new object holds its creator's reference
};

}  // namespace pelora::framework
