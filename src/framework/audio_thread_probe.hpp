// Probes for proving the audio thread real-time safe inside a real host. They exist only in a
// bundle built with PELORA_AUDIO_THREAD_GUARD (tests/host_rt builds one beside the real one),
// never in the bundle that ships.
//
// Each is a weak reference that a test's interposer, preloaded into the host, resolves: the host's
// process call arms it for the calling thread and disarms it on return, so the interposer counts
// every allocation, lock, wait and system call that the call made; and each new instance hands
// the interposer its session code to set, as the editor would, so that a browser can stream while
// the host runs headless. Without the interposer every probe is a null check.
#pragma once

#if PELORA_AUDIO_THREAD_GUARD
#include <atomic>
#include <cstdint>

extern "C" {
__attribute__((weak, visibility("default"))) void pelora_guard_arm() noexcept;
__attribute__((weak, visibility("default"))) void pelora_guard_disarm() noexcept;
__attribute__((weak, visibility("default"))) void pelora_guard_instance(
    std::atomic<std::uint32_t>* session_code) noexcept;
}

namespace pelora::framework {

/// [audio-thread] Brackets one process call.
class AudioThreadProbe {
  public:
    AudioThreadProbe() noexcept {
        if (pelora_guard_arm != nullptr) pelora_guard_arm();
    }
    ~AudioThreadProbe() {
        if (pelora_guard_disarm != nullptr) pelora_guard_disarm();
    }
    AudioThreadProbe(const AudioThreadProbe&) = delete;
    AudioThreadProbe& operator=(const AudioThreadProbe&) = delete;
};

/// [ui-thread] A new instance's session code, for the interposer to set.
inline void announce_instance(std::atomic<std::uint32_t>& session_code) noexcept {
    if (pelora_guard_instance != nullptr) pelora_guard_instance(&session_code);
}

}  // namespace pelora::framework
#endif
