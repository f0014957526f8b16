// The fixture of the streaming tests: a bridge thread with a browser admitted to it.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "bridge_client.hpp"

namespace pelora::test {

inline constexpr std::uint32_t CODE = 87654321;
inline const std::string TARGET = "/87654321";

inline StereoFrame numbered(std::uint32_t i) {
    // Bit patterns that arithmetic would not keep: NaNs with payloads, subnormals, -0.
    return {std::bit_cast<float>(0x7FC00000u | (i & 0x3FFFFF)), std::bit_cast<float>(i)};
}

inline bool same_bits(StereoFrame a, StereoFrame b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// Takes `frames` as the numbered ones from `next` on, counting `next` up: the index of the first
/// frame that is not numbered(next), if one is not (`next` stops there).
inline std::optional<std::uint32_t> take_numbered(std::span<const StereoFrame> frames,
                                                  std::uint32_t& next) {
    for (const StereoFrame& frame : frames) {
        if (!same_bits(frame, numbered(next))) return next;
        ++next;
    }
    return std::nullopt;
}

class BridgeStreaming : public ::testing::Test {
  protected:
    explicit BridgeStreaming(std::size_t ring_capacity = FRAME_RING_CAPACITY)
        : bridge_(ring_capacity) {}

    void SetUp() override {
        shared().session_code.store(CODE, std::memory_order_release);
        ASSERT_TRUE(within_passes(shared(), bridge_port_accepts));
        client_.emplace(TARGET);
        ASSERT_TRUE(client_->opened());
        ASSERT_TRUE(within_passes(shared(), [&] { return shared().connected.load(); }));
    }

    BridgeShared& shared() { return bridge_.shared(); }
    [[nodiscard]] std::uint32_t passes() { return shared().passes.load(std::memory_order_acquire); }
    // Waits until the bridge has begun `count` more looks for input from the browser (or passes
    // of its outer loop), counted from `from`.
    void wait_for_passes(std::uint32_t from, std::uint32_t count) {
        ASSERT_TRUE(eventually([&] { return passes() - from >= count; }, 5000ms));
    }
    BridgeClient& client() { return *client_; }

    // The session is over: capture off, code used up, and the port closed with it.
    void expect_session_ended() {
        EXPECT_TRUE(eventually([&] { return !shared().connected.load(); }, 1000ms));
        EXPECT_TRUE(eventually([&] { return shared().session_code.load() == 0; }, 1000ms));
        EXPECT_TRUE(within_passes(shared(), [] { return !bridge_port_accepts(); }));
    }

    void end_session() {
        client_.reset();
        ASSERT_TRUE(eventually([&] { return !shared().connected.load(); }, 1000ms));
    }
    // Admits a fresh client for the same code, after end_session.
    void admit(int receive_buffer = 0) {
        shared().session_code.store(CODE, std::memory_order_release);
        ASSERT_TRUE(within_passes(shared(), bridge_port_accepts));
        client_.emplace(TARGET, BRIDGE_ADDR, receive_buffer);
        ASSERT_TRUE(client().opened());
        ASSERT_TRUE(within_passes(shared(), [&] { return shared().connected.load(); }));
    }

    // The next message that carries frames, skipping keep-alives.
    std::optional<AudioPayload> next_frames() {
        for (int i = 0; i < 10; ++i) {
            auto payload = client().read_audio();
            if (!payload || !payload->frames.empty()) return payload;
        }
        return std::nullopt;
    }

    BridgeThread bridge_;
    std::optional<BridgeClient> client_;
};

}  // namespace pelora::test
