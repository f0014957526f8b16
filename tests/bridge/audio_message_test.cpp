/*
 * Pins the byte format of the audio messages sent to the browser: a 32-bit little-endian sample
 * rate, then for each frame the left and the right sample as 32-bit floats. The tests encode
 * frames with encode_audio_message, copy the bytes out and compare them with literal bytes or with
 * bit patterns read back by offset. Samples are built and compared as bits, since comparing floats
 * would miss changes in NaN or negative zero. The last test counts heap allocations during
 * encoding.
 */
#include "bridge/audio_message.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "system_hooks.hpp"

namespace pelora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes, because callers pass a temporary message that is gone at the end of their
// statement.
Bytes bytes_of(const AudioMessage& message) {
    auto bytes = message.bytes();
    return Bytes(bytes.begin(), bytes.end());
}

StereoFrame frame_from_bits(std::uint32_t left, std::uint32_t right) {
    return {std::bit_cast<float>(left), std::bit_cast<float>(right)};
}

// Puts the value together byte by byte, so the check does not depend on the byte order or
// alignment rules of the test machine: 80 BB 00 00 gives 0xBB80, which is 48000.
std::uint32_t u32_at(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

TEST(AudioMessage, KeepAliveIsTheRateAlone) {
    struct Case {
        std::uint32_t rate;
        Bytes expected;
    };
    // An empty frame list must still give the four bytes of the rate; the last row has four
    // different bytes, so a wrong byte order shows.
    const Case cases[] = {
        {48000, {0x80, 0xBB, 0x00, 0x00}},
        {44100, {0x44, 0xAC, 0x00, 0x00}},
        {0, {0x00, 0x00, 0x00, 0x00}},  // before the host's first activation
        {0x12345678, {0x78, 0x56, 0x34, 0x12}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes_of(encode_audio_message(c.rate, {})), c.expected) << "rate " << c.rate;
    }
}

TEST(AudioMessage, OneFrameIsRateThenLeftThenRight) {
    const StereoFrame frame{1.0f, -1.0f};
    // 1.0f is 0x3F800000 and -1.0f is 0xBF800000, both stored lowest byte first.
    const Bytes expected{0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0xBF};
    EXPECT_EQ(bytes_of(encode_audio_message(48000, {&frame, 1})), expected);
}

TEST(AudioMessage, FullMessageKeepsEveryFrameInOrder) {
    std::vector<StereoFrame> frames;
    for (std::uint32_t k = 0; k < MAX_FRAMES_PER_MESSAGE; ++k) {
        // Adding k gives each frame its own bits, and the two channels differ in the sign bit, so
        // swapped, lost or repeated samples are noticed.
        frames.push_back(frame_from_bits(0x3F000000u + k, 0xBF000000u + k));
    }
    const Bytes bytes = bytes_of(encode_audio_message(96000, frames));
    // 4 + 8 * 2048 = 16388, which also fixes the largest message at 2048 frames.
    ASSERT_EQ(bytes.size(), 16388u);
    EXPECT_EQ(u32_at(bytes, 0), 96000u);
    for (std::uint32_t k = 0; k < MAX_FRAMES_PER_MESSAGE; ++k) {
        // Frame k starts at 4 + 8k: for k = 1 the left sample is at 12 and the right one at 16.
        ASSERT_EQ(u32_at(bytes, 4 + 8 * k), 0x3F000000u + k) << "left of frame " << k;
        ASSERT_EQ(u32_at(bytes, 8 + 8 * k), 0xBF000000u + k) << "right of frame " << k;
    }
}

// Whatever the host delivered reaches the browser bit for bit: no value is normalised.
TEST(AudioMessage, UnusualSamplesKeepTheirBits) {
    const std::uint32_t patterns[] = {
        0x7FC00000u,  // quiet NaN
        0xFFC00001u,  // negative quiet NaN with a payload
        0x7F800001u,  // signalling NaN
        0x7F800000u,  // +infinity
        0xFF800000u,  // -infinity
        0x00000001u,  // smallest subnormal
        0x807FFFFFu,  // largest negative subnormal
        0x80000000u,  // negative zero
        0x7F7FFFFFu,  // largest finite, far beyond full scale
    };
    std::vector<StereoFrame> frames;
    // The right channel gets the inverted bits, so it differs from the left in every bit and a
    // mixed-up channel cannot pass.
    for (std::uint32_t bits : patterns) frames.push_back(frame_from_bits(bits, ~bits));
    const Bytes bytes = bytes_of(encode_audio_message(48000, frames));
    ASSERT_EQ(bytes.size(), 4 + 8 * frames.size());
    for (std::size_t k = 0; k < std::size(patterns); ++k) {
        EXPECT_EQ(u32_at(bytes, 4 + 8 * k), patterns[k]) << "left of frame " << k;
        EXPECT_EQ(u32_at(bytes, 8 + 8 * k), ~patterns[k]) << "right of frame " << k;
    }
}

TEST(AudioMessage, AllocatesOnceAtTheExactSize) {
    const std::vector<StereoFrame> frames(MAX_FRAMES_PER_MESSAGE, StereoFrame{0.5f, -0.5f});
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                          MAX_FRAMES_PER_MESSAGE}) {
        // The counter starts after the frames vector has been allocated, so that allocation is not
        // counted.
        test::AllocationCounter counter;
        const AudioMessage message = encode_audio_message(48000, {frames.data(), n});
        EXPECT_EQ(counter.count(), 1u) << n << " frames";
        // The size must fit exactly, without spare capacity: 4 bytes for no frames, 12 for one,
        // 132 for sixteen.
        EXPECT_EQ(counter.last_size(), 4 + 8 * n) << n << " frames";
        EXPECT_EQ(message.bytes().size(), 4 + 8 * n) << n << " frames";
    }
}

}  // namespace
}  // namespace pelora
