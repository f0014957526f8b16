// Proof that code is real-time safe: counts, for the calling thread only, the calls that the
// audio thread must never make — allocation, locking, waiting and the common system calls.
//
// The counting works by interposition: linking `audio_thread_guard` into a test executable
// replaces malloc and friends, operator new/delete, the pthread lock and wait functions and the
// sleeping and I/O wrappers for the whole process; they count only while the calling thread has a
// guard armed. Not for sanitizer builds, whose runtimes intercept the same functions.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace pelora::testing {

struct ForbiddenCalls {
    std::size_t allocations = 0;    // malloc, calloc, realloc, aligned forms, operator new
    std::size_t deallocations = 0;  // free, operator delete
    std::size_t locks = 0;          // pthread mutex lock/trylock, rwlocks, spin locks
    std::size_t waits = 0;          // condition waits, sleeps, yields, futex through syscall()
    std::size_t io = 0;             // read, write, poll and friends

    [[nodiscard]] std::size_t total() const {
        return allocations + deallocations + locks + waits + io;
    }
    [[nodiscard]] std::string describe() const;
};

/// Counts the forbidden calls of the constructing thread until destruction. Guards do not nest.
class AudioThreadGuard {
  public:
    AudioThreadGuard();
    ~AudioThreadGuard();
    AudioThreadGuard(const AudioThreadGuard&) = delete;
    AudioThreadGuard& operator=(const AudioThreadGuard&) = delete;

    [[nodiscard]] ForbiddenCalls counts() const;
};

/// Runs `work` on a thread of its own, as a host's audio thread, and counts its forbidden calls.
template <typename Work>
[[nodiscard]] ForbiddenCalls count_on_audio_thread(Work& work) {
    ForbiddenCalls calls;
    std::thread audio([&] {
        AudioThreadGuard guard;
        work();
        calls = guard.counts();
    });
    audio.join();
    return calls;
}

/// Runs `work` in a forked child whose only thread is confined by seccomp's strict mode, in which
/// every system call but read, write and exit kills the process. True when `work` returned;
/// false when the kernel killed it for a system call (or it died otherwise). Prepare everything
/// `work` touches before calling: pages it writes for the first time are fine (page faults are
/// not system calls), but nothing it does may need the kernel.
[[nodiscard]] bool runs_without_system_calls(const std::function<void()>& work);

}  // namespace pelora::testing
