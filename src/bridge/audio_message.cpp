// The encoder is a single copy: the payload layout is the frames' own memory layout behind a
// four-byte rate, because StereoFrame is two binary32 values, left first, and the wire and the
// machine are both little-endian. No per-sample work is done, so NaN payloads, signed zeros and
// subnormals reach the browser exactly as the host produced them.
#include "bridge/audio_message.hpp"

#include <bit>
#include <cstring>

namespace pelora {

static_assert(std::endian::native == std::endian::little,
              "the stream is little-endian and frames are copied as they lie in memory");
static_assert(sizeof(StereoFrame) == 2 * sizeof(std::uint32_t));

AudioMessage encode_audio_message(std::uint32_t sample_rate, std::span<const StereoFrame> frames) {
    const std::size_t size = sizeof sample_rate + frames.size_bytes();
    // for_overwrite: every byte is written below, so zero-filling first would be a wasted pass.
    auto data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::memcpy(data.get(), &sample_rate, sizeof sample_rate);
    if (!frames.empty())
        std::memcpy(data.get() + sizeof sample_rate, frames.data(), frames.size_bytes());
    return AudioMessage(std::move(data), size);
}

}  // namespace pelora
