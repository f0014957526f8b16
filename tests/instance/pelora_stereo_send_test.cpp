/*
 * Exercises a plugin instance from construction to release: its bridge thread, the shared status
 * record, the conversion of the sample rate and the capture of audio into the ring. Lifecycle
 * tests use the default bridge thread or a starter that fails. Capture tests go through
 * CapturedBridge, which takes the ring's consumer end out of the thread body, so a test sets the
 * connected flag, calls process() and then pops what arrived. Because nothing else consumes, the
 * frame counts are exact and need no waiting.
 */
#include "instance/pelora_stereo_send.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bridge_threads.hpp"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// An instance whose bridge never runs: the test keeps the ring's consumer end to look inside.
struct CapturedBridge {
    // Filled by the starter lambda while the instance is being constructed. Declared before
    // `instance`, so it is destroyed after it.
    std::optional<FrameConsumer> consumer;
    std::unique_ptr<PeloraStereoSend> instance;

    CapturedBridge() {
        // The lambda keeps `this`, so the fixture must stay where it was built.
        instance = std::make_unique<PeloraStereoSend>([this](BridgeThreadBody body) {
            consumer.emplace(std::move(body.consumer));
            // The thread ends at once but is a real, joinable one: an empty optional would instead
            // mean that the start failed and would take the port_busy path.
            return std::optional<std::thread>(std::thread([] {}));
        });
    }
    void set_connected(bool on) {
        instance->share_bridge_shared()->connected.store(on, std::memory_order_release);
    }
    // Pops until the ring is empty, so a following available() or drain() sees only later blocks.
    std::vector<StereoFrame> drain() {
        std::vector<StereoFrame> out;
        while (auto frame = consumer->pop()) out.push_back(*frame);
        return out;
    }
};

// Each sample tells its own index. Whole numbers up to 2^24 are exact in a float, so values such
// as 1000511 can be compared with EXPECT_EQ.
std::vector<float> ramp(std::size_t n, float start) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i);
    return v;
}

TEST(InstanceLifecycle, FreshInstanceHasIdleStatusAndARunningBridgeThread) {
    using testing::bridge_threads, testing::bridge_threads_settled_at;
    // Counts are taken relative to this one, so bridge threads that already exist do not matter.
    const std::size_t before = bridge_threads();
    {
        PeloraStereoSend instance;
        const BridgeShared& shared = instance.bridge_shared();
        EXPECT_EQ(shared.session_code.load(std::memory_order_acquire), 0u);
        EXPECT_EQ(shared.sample_rate.load(std::memory_order_acquire), 0u);
        EXPECT_FALSE(shared.connected.load(std::memory_order_acquire));
        EXPECT_FALSE(shared.port_busy.load(std::memory_order_acquire));
        EXPECT_FALSE(shared.shutdown.load(std::memory_order_acquire));
        EXPECT_EQ(bridge_threads_settled_at(before + 1), before + 1);
    }
    EXPECT_EQ(bridge_threads_settled_at(before), before) << "release must join the bridge thread";
}

TEST(InstanceLifecycle, FailedThreadStartSetsPortBusyAndReleasesWithoutWaiting) {
    // A weak reference, so that the test's own hold does not add to the use_count it checks.
    std::weak_ptr<BridgeShared> thread_reference;
    auto failing = [&](BridgeThreadBody body) {
        thread_reference = body.shared;
        // The empty optional reports the failure. `body` is a by-value parameter, so its consumer
        // end and shared reference are destroyed with the call.
        return std::optional<std::thread>();
    };
    auto instance = std::make_unique<PeloraStereoSend>(failing);
    EXPECT_TRUE(instance->bridge_shared().port_busy.load(std::memory_order_acquire));
    EXPECT_FALSE(instance->bridge_shared().connected.load(std::memory_order_acquire));
    // What the thread would have owned is already given back: only the instance holds the record.
    EXPECT_EQ(thread_reference.use_count(), 1);
    // Capture never starts, and audio still passes through untouched (the buffer is const).
    const auto block = ramp(64, 0.0f);
    instance->process(block, block);
    const auto started = std::chrono::steady_clock::now();
    instance.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20ms);
    EXPECT_TRUE(thread_reference.expired());
}

TEST(InstanceLifecycle, EditorReferenceOutlivesTheInstance) {
    std::shared_ptr<BridgeShared> editor_view;
    {
        PeloraStereoSend instance;
        editor_view = instance.share_bridge_shared();
        // A non-zero code, to tell a record that was kept from a fresh one, which reads 0.
        editor_view->session_code.store(12345678, std::memory_order_release);
    }
    // A count of 1 means that both the instance and its thread have let go of the record by the
    // time the destructor returns.
    EXPECT_EQ(editor_view.use_count(), 1);
    EXPECT_TRUE(editor_view->shutdown.load(std::memory_order_acquire));
    EXPECT_EQ(editor_view->session_code.load(std::memory_order_acquire), 12345678u);
}

TEST(InstanceLifecycle, TwoInstancesShareNothing) {
    PeloraStereoSend a, b;
    EXPECT_NE(&a.bridge_shared(), &b.bridge_shared());
    a.activate({.sample_rate = 44100.0f});
    EXPECT_EQ(b.bridge_shared().sample_rate.load(std::memory_order_acquire), 0u);
}

struct RateCase {
    float rate;
    std::uint32_t hertz;
};
// Fractions are cut towards zero (88200.5 gives 88200), while NaN and negatives give 0. From 2^32
// up the result stays at 4294967295, since converting an out-of-range float to an integer is
// undefined in C++. Floats just below 2^32 are 256 apart, so 4294967040 is kept and the next one,
// 4294967296, saturates.
TEST(Activation, RateIsTruncatedAndSaturated) {
    const RateCase cases[] = {
        {44100.0f, 44100},
        {48000.0f, 48000},
        {88200.5f, 88200},
        {1234.567f, 1234},
        {0.999f, 0},
        {0.0f, 0},
        {-0.0f, 0},
        {-48000.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::infinity(), 4294967295u},
        {1e20f, 4294967295u},
        {4294967296.0f, 4294967295u},
        {4294967040.0f, 4294967040u},  // the largest float below 2^32
    };
    for (const auto& c : cases)
        EXPECT_EQ(sample_rate_to_hertz(c.rate), c.hertz) << "rate " << c.rate;
}

TEST(Activation, PublishesTheRateAtOnceAndDeactivationKeepsIt) {
    PeloraStereoSend instance;
    instance.activate({.sample_rate = 48000.0f});
    EXPECT_EQ(instance.bridge_shared().sample_rate.load(std::memory_order_acquire), 48000u);
    instance.deactivate();
    EXPECT_EQ(instance.bridge_shared().sample_rate.load(std::memory_order_acquire), 48000u);
}

TEST(Capture, NothingIsCapturedWhileNotConnected) {
    CapturedBridge bridge;
    bridge.instance->activate({.sample_rate = 48000.0f});
    const auto block = ramp(512, 1.0f);
    bridge.instance->process(block, block);
    EXPECT_EQ(bridge.consumer->available(), 0u);
}

TEST(Capture, ConnectedBlockArrivesInOrderWithChannelsInPlace) {
    CapturedBridge bridge;
    bridge.instance->activate({.sample_rate = 48000.0f});
    bridge.set_connected(true);
    // The ranges do not overlap (0 to 511 and 10000 to 10511), so swapped channels would show.
    std::vector<float> left = ramp(512, 0.0f), right = ramp(512, 10000.0f);
    left[7] = std::bit_cast<float>(0x7FC00123u);  // NaN payloads and denormals pass bit for bit
    right[9] = std::bit_cast<float>(0x00000001u);
    const std::vector<float> left_before = left, right_before = right;
    bridge.instance->process(left, right);
    const auto frames = bridge.drain();
    ASSERT_EQ(frames.size(), 512u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Compared as bits, because a NaN never equals itself and a changed payload would go
        // unseen.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(frames[i].left),
                  std::bit_cast<std::uint32_t>(left[i]));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(frames[i].right),
                  std::bit_cast<std::uint32_t>(right[i]));
    }
    // The input must be left as it was; memcmp again because of the NaN at left[7].
    EXPECT_EQ(std::memcmp(left.data(), left_before.data(), left.size() * 4), 0);
    EXPECT_EQ(std::memcmp(right.data(), right_before.data(), right.size() * 4), 0);
}

TEST(Capture, TakesTheShorterChannelAndIgnoresEmptyBlocks) {
    CapturedBridge bridge;
    bridge.set_connected(true);
    const auto left = ramp(100, 0.0f), right = ramp(60, 0.0f);
    // Frames need both channels, so 60 of the left channel's 100 samples are taken. No activate()
    // came before: capture here depends on the connection alone.
    bridge.instance->process(left, right);
    EXPECT_EQ(bridge.drain().size(), 60u);
    bridge.instance->process({}, {});
    EXPECT_EQ(bridge.consumer->available(), 0u);
}

TEST(Capture, FullRingDropsTheRestOfTheBlockAndTheNextBlockStartsOver) {
    CapturedBridge bridge;
    bridge.set_connected(true);
    constexpr std::size_t fits = 384;  // of the next 512-frame block
    // Leaves exactly 384 free places, so the next block is cut in its middle and not at a block
    // boundary.
    const auto filler = ramp(FRAME_RING_CAPACITY - fits, 0.0f);
    bridge.instance->process(filler, filler);
    const auto block = ramp(512, 1000000.0f);
    bridge.instance->process(block, block);
    EXPECT_EQ(bridge.consumer->available(), FRAME_RING_CAPACITY);  // 384 of the 512 went in
    bridge.instance->process(block, block);                        // nothing popped: all dropped
    const auto frames = bridge.drain();
    ASSERT_EQ(frames.size(), FRAME_RING_CAPACITY);
    // The frames already queued must survive the overflow: the last filler frame is still there,
    // directly followed by the block's first.
    EXPECT_EQ(frames[filler.size() - 1].left, static_cast<float>(filler.size() - 1));
    EXPECT_EQ(frames[filler.size()].left, 1000000.0f);
    // The last frame that fitted is number 383 of the block, 1000383; the 128 after it were
    // dropped, and so was the whole repeat.
    EXPECT_EQ(frames.back().left, 1000000.0f + (fits - 1));
    bridge.instance->process(block, block);  // room again: the block starts from its first frame
    const auto next = bridge.drain();
    ASSERT_EQ(next.size(), 512u);
    EXPECT_EQ(next.front().left, 1000000.0f);
    EXPECT_EQ(next.back().left, 1000511.0f);
}

TEST(Capture, OfflineActivationStopsCaptureUntilARealtimeOne) {
    CapturedBridge bridge;
    bridge.set_connected(true);
    const auto block = ramp(32, 0.0f);
    // The connection stays on throughout, so the mode alone decides whether frames are captured.
    bridge.instance->activate({.sample_rate = 48000.0f, .mode = framework::ProcessMode::offline});
    bridge.instance->process(block, block);
    EXPECT_EQ(bridge.consumer->available(), 0u);
    // The mode is left out here and its default is realtime.
    bridge.instance->activate({.sample_rate = 48000.0f});
    bridge.instance->process(block, block);
    // 32 and not 64: the offline block is not delivered late.
    EXPECT_EQ(bridge.consumer->available(), 32u);
}

}  // namespace
}  // namespace pelora
