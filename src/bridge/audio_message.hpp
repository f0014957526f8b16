// The one data message the browser receives: the sample rate, then interleaved stereo frames.
//
// Payload, little-endian: u32 sample rate, then for each frame the left and the right sample as
// IEEE binary32 bit patterns, oldest frame first. 4 + 8n bytes, n from 0 (a keep-alive) to
// MAX_FRAMES_PER_MESSAGE. The receiver derives n from the length; there is no other header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "frame_ring/frame_ring.hpp"

namespace pelora {

inline constexpr std::size_t MAX_FRAMES_PER_MESSAGE = 2048;

/// The payload of one binary WebSocket message, allocated once at its exact size.
class AudioMessage {
  public:
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept {
        return {data_.get(), size_};
    }

  private:
    friend AudioMessage encode_audio_message(std::uint32_t, std::span<const StereoFrame>);
    AudioMessage(std::unique_ptr<std::uint8_t[]> data, std::size_t size) noexcept
        : data_(std::move(data)), size_(size) {}
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_;
};

/// [bridge-thread] Builds the payload for `frames` at `sample_rate`: exactly one allocation of
/// 4 + 8 * frames.size() bytes, samples copied as raw bit patterns.
[[nodiscard]] AudioMessage encode_audio_message(std::uint32_t sample_rate,
                                                std::span<const StereoFrame> frames);

}  // namespace pelora
