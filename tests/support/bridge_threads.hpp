#pragma once
// Counting the bridge threads of this process, by the name each gives itself as it starts.
// Counting every thread would also count the runtimes' own: ThreadSanitizer starts one.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace pelora::testing {

inline std::size_t bridge_threads() {
    std::size_t count = 0;
    std::error_code ec;
    for (auto task = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && task != std::filesystem::directory_iterator(); task.increment(ec)) {
        std::ifstream comm(task->path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "Pelora Send") ++count;
    }
    return count;
}

/// The count once it has settled at `expected`, or the last one seen within two seconds. A new
/// thread names itself a moment after it starts, and a joined one leaves /proc a moment after the
/// join returns: the kernel wakes the joiner when the thread lets go of its stack, before the task
/// itself is gone.
inline std::size_t bridge_threads_settled_at(std::size_t expected) {
    std::size_t count = bridge_threads();
    for (int i = 0; i < 200 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = bridge_threads();
    }
    return count;
}

}  // namespace pelora::testing
