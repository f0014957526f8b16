// The interposer of the real-time proof in a real host, preloaded into it (LD_PRELOAD) together
// with the bundle built with PELORA_AUDIO_THREAD_GUARD.
//
// It carries the audio-thread guard of tests/support, which replaces malloc and friends, the
// lock and wait functions and the I/O wrappers for the whole host process, and answers the
// bundle's probes: each process call arms the guard for its thread and adds what it counted to
// the totals. Each new instance gets the session code named by PELORA_GUARD_CODE, as if its
// editor had issued it. At exit the totals go to the file named by PELORA_GUARD_REPORT as one
// line: "process_calls N instances N allocations N deallocations N locks N waits N io N", from
// the one process that ran the plug-in.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "audio_thread_guard.hpp"

namespace {

using pelora::testing::AudioThreadGuard;
using pelora::testing::ForbiddenCalls;

// Trivially destructible thread-local storage: touching it never registers a destructor, which
// would allocate on the audio thread.
alignas(AudioThreadGuard) thread_local unsigned char guard_storage[sizeof(AudioThreadGuard)];
thread_local bool guard_armed = false;

struct Totals {
    std::atomic<std::size_t> process_calls{0}, instances{0};
    std::atomic<std::size_t> allocations{0}, deallocations{0}, locks{0}, waits{0}, io{0};

    ~Totals() {
        // The host's helper processes inherit the preload: only the one that ran the plug-in
        // reports, and it appends, so that none overwrites another.
        const char* path = std::getenv("PELORA_GUARD_REPORT");
        if (path == nullptr || (instances.load() == 0 && process_calls.load() == 0)) return;
        if (std::FILE* report = std::fopen(path, "a")) {
            std::fprintf(report,
                         "process_calls %zu instances %zu allocations %zu deallocations %zu "
                         "locks %zu waits %zu io %zu\n",
                         process_calls.load(), instances.load(), allocations.load(),
                         deallocations.load(), locks.load(), waits.load(), io.load());
            std::fclose(report);
        }
    }
};
Totals totals;
const bool self_check = std::getenv("PELORA_GUARD_SELF_CHECK") != nullptr;  // read at load time

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void pelora_guard_arm() noexcept {
    if (guard_armed) return;  // guards do not nest
    new (guard_storage) AudioThreadGuard;
    guard_armed = true;
    // PELORA_GUARD_SELF_CHECK: one allocation per call of our own, to see that the counting works
    // inside the host (the run must then fail).
    if (self_check) {
        void* volatile block = std::malloc(16);
        std::free(block);
    }
}

__attribute__((visibility("default"))) void pelora_guard_disarm() noexcept {
    if (!guard_armed) return;
    auto* guard = std::launder(reinterpret_cast<AudioThreadGuard*>(guard_storage));
    const ForbiddenCalls counted = guard->counts();
    guard->~AudioThreadGuard();
    guard_armed = false;
    totals.process_calls.fetch_add(1, std::memory_order_relaxed);
    totals.allocations.fetch_add(counted.allocations, std::memory_order_relaxed);
    totals.deallocations.fetch_add(counted.deallocations, std::memory_order_relaxed);
    totals.locks.fetch_add(counted.locks, std::memory_order_relaxed);
    totals.waits.fetch_add(counted.waits, std::memory_order_relaxed);
    totals.io.fetch_add(counted.io, std::memory_order_relaxed);
}

__attribute__((visibility("default"))) void pelora_guard_instance(
    std::atomic<std::uint32_t>* session_code) noexcept {
    totals.instances.fetch_add(1, std::memory_order_relaxed);
    if (const char* code = std::getenv("PELORA_GUARD_CODE"))
        session_code->store(static_cast<std::uint32_t>(std::strtoul(code, nullptr, 10)),
                            std::memory_order_release);
}

}  // extern "C"
