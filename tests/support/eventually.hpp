// Waiting on an event in a test: a condition polled until it holds, bounded in time, so that a
// test waits as long as a loaded machine needs and no longer, never a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace pelora::testing {

/// Polls `condition` every millisecond until it holds or `limit` has passed; the result of the
/// last look (one more at the limit).
template <class Condition>
bool eventually(Condition&& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(1000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace pelora::testing
