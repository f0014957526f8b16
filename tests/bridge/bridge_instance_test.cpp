// The bridge inside real plug-in instances: from the processing hook to the browser, release
// while a browser is on air, and two instances competing for the one port.
#include "instance/pelora_stereo_send.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <memory>

#include "bridge_client.hpp"

namespace pelora::test {
namespace {

// Only stores the code; the bridge thread picks it up on a later pass, so callers wait before they
// connect.
void set_code(PeloraStereoSend& send, std::uint32_t code) {
    send.share_bridge_shared()->session_code.store(code, std::memory_order_release);
}

TEST(BridgeInInstance, ProcessedAudioReachesTheBrowserAndReleaseEndsTheSession) {
    auto send = std::make_unique<PeloraStereoSend>();
    // This reference keeps the record readable after send.reset() has destroyed the instance.
    const std::shared_ptr<BridgeShared> shared = send->share_bridge_shared();
    send->activate({.sample_rate = 44100.0f});
    set_code(*send, 24681357);
    ASSERT_TRUE(within_passes(*shared, bridge_port_accepts));
    BridgeClient client("/24681357");
    ASSERT_TRUE(client.opened());
    // opened() speaks for the client's side only; the flag is set on the bridge's thread, so wait
    // for it before any audio is processed.
    ASSERT_TRUE(within_passes(*shared, [&] { return shared->connected.load(); }));

    std::array<float, 128> left{}, right{};
    for (std::size_t i = 0; i < left.size(); ++i) {
        // 0x3F000000 is 0.5f, and each step of i adds one unit in the last place: i = 127 gives
        // 0.5 + 127 / 2^24. Neighbours differ in the lowest bits alone, so a rounded, lost or
        // reordered frame shows; the negated right channel exposes a swap.
        left[i] = std::bit_cast<float>(static_cast<std::uint32_t>(0x3F000000 + i));
        right[i] = -left[i];
    }
    send->process(left, right);
    std::size_t received = 0;
    // The 128 frames may be split over several messages, and a keep-alive carries none, so count
    // frames, not messages.
    while (received < left.size()) {
        const auto payload = client.read_audio();
        ASSERT_TRUE(payload.has_value()) << "after " << received << " frames";
        EXPECT_EQ(payload->sample_rate, 44100u);
        for (const StereoFrame& frame : payload->frames) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(frame.left),
                      std::bit_cast<std::uint32_t>(left[received]))
                << "left of frame " << received;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(frame.right),
                      std::bit_cast<std::uint32_t>(right[received]))
                << "right of frame " << received;
            ++received;
        }
    }

    const auto start = Clock::now();
    send.reset();
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_TRUE(client.read_until_close());
    EXPECT_FALSE(shared->connected.load());  // the editor's reference outlives the instance
    EXPECT_EQ(shared->session_code.load(), 0u);
    EXPECT_FALSE(bridge_port_accepts());
}

TEST(BridgeInInstance, OfTwoInstancesWithCodesOneListensAndTheOtherIsBusyUntilItLetsGo) {
    auto first = std::make_unique<PeloraStereoSend>();
    PeloraStereoSend second;
    set_code(*first, 11111111);
    // The first instance must hold the port before the second gets its code, or either could win
    // the bind.
    ASSERT_TRUE(within_passes(first->bridge_shared(), bridge_port_accepts));
    set_code(second, 22222222);
    EXPECT_TRUE(within_passes(second.bridge_shared(),
                              [&] { return second.bridge_shared().port_busy.load(); }));
    EXPECT_FALSE(first->bridge_shared().port_busy.load());

    first.reset();
    // The second's code is still set, so its bridge goes on trying to bind, and a successful bind
    // clears the flag.
    EXPECT_TRUE(within_passes(second.bridge_shared(),
                              [&] { return !second.bridge_shared().port_busy.load(); }));
    // Only the second instance has this code, so an accepted handshake shows which bridge now
    // listens.
    BridgeClient client("/22222222");
    ASSERT_TRUE(client.opened());
    EXPECT_TRUE(within_passes(second.bridge_shared(),
                              [&] { return second.bridge_shared().connected.load(); }));
}

}  // namespace
}  // namespace pelora::test
