// A plug-in instance with its real bridge thread, as a host and an editor would drive it: a
// thread that plays the host's audio thread (pushing the known pattern through `process`), and
// the editor's plain stores of fresh session codes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "bridge/bridge_shared.hpp"
#include "instance/pelora_stereo_send.hpp"

namespace pelora::soak {

// Sanitizer builds run the soaks at a tenth of their length: the same mix of faults, fewer
// rounds, so that the three passes of the suite stay within CI's time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif
#else
inline constexpr bool SANITIZED = false;
#endif

inline constexpr std::uint32_t SAMPLE_RATE = 48000;

class LiveInstance {
  public:
    LiveInstance();
    ~LiveInstance();
    LiveInstance(const LiveInstance&) = delete;
    LiveInstance& operator=(const LiveInstance&) = delete;

    /// The editor's "Получить код": a fresh code, stored with a plain release store.
    std::uint32_t issue_code();
    /// The editor's "Остановить", or any other plain store of the editor.
    void store_code(std::uint32_t code);

    [[nodiscard]] std::uint32_t code() const;
    [[nodiscard]] bool connected() const;
    [[nodiscard]] bool port_busy() const;

    /// The host's audio thread: blocks of 64 pattern frames about every millisecond.
    void start_audio();
    void stop_audio();
    /// Blocks per millisecond: 1 is about real time at 48 kHz; more floods the ring.
    void set_audio_speed(int blocks_per_tick) {
        blocks_per_tick_.store(blocks_per_tick, std::memory_order_release);
    }

    /// Stops the audio thread (a host stops processing first), then releases the instance;
    /// returns how long the release itself took. Its `BridgeShared` stays readable.
    std::chrono::microseconds release();
    [[nodiscard]] bool released() const noexcept { return instance_ == nullptr; }

  private:
    std::unique_ptr<PeloraStereoSend> instance_;
    std::shared_ptr<BridgeShared> shared_;  // the editor's reference
    std::thread audio_;
    std::atomic<bool> playing_{false};
    std::atomic<int> blocks_per_tick_{1};
    std::uint32_t next_frame_ = 1;  // touched only by the audio thread while it runs
};

}  // namespace pelora::soak
