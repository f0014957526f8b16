/*
 * Dumps the recorded instants as text, returning false if opening, printing or closing fails.
 */
#include "tools/pelora-host/block_times.hpp"

#include <cstdio>

namespace pelora::host {

bool BlockTimes::write(const std::string& path) const {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    bool ok = true;
    for (std::size_t block = 0; block < times_.size() && ok; ++block) {
        const timespec& t = times_[block];
        // Zero-padding to nine digits joins both fields into one number: 5 s and 42 ns print as
        // 5000000042.
        ok = std::fprintf(file, "%zu %lld%09ld\n", block, static_cast<long long>(t.tv_sec),
                          t.tv_nsec) > 0;
    }
    return std::fclose(file) == 0 && ok;
}

}  // namespace pelora::host
