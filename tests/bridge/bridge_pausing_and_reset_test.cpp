// A browser that pauses its reading, and one that resets its connection: the bridge keeps the
// first, every frame in order, and lets the second go at once.
#include "bridge/bridge_service.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "bridge_streaming_fixture.hpp"
#include "test_sockets.hpp"

namespace pelora::test {
namespace {

// A ring a few messages deep: it is full as soon as the bridge's writes wait, so a reader that
// pauses until then pauses no longer than that. (The instance's ring holds far more than the
// frames this test sends: it would never fill, and every pause would run its whole bound.)
class ShallowRingStreaming : public BridgeStreaming {
  protected:
    ShallowRingStreaming() : BridgeStreaming(16384) {}
};

// Each write waits for its own deadline, counted from that write: a reader that lets the
// bridge's writes block and then reads again well within it keeps its session, whatever the
// session's age. (The first message, a keep-alive, comes only after
// BRIDGE_TIMINGS.keep_alive_interval, longer than a write's deadline.)
TEST_F(ShallowRingStreaming, AReaderThatPausesUntilWritesBlockKeepsItsSessionAndEveryFrame) {
    constexpr std::uint32_t TOTAL = 60000;
    constexpr int PAUSES = 12;
    end_session();
    admit(4096);  // a small window: the bridge's writes block soon after the reader stops
    const auto keep_alive = client().read_audio();
    ASSERT_TRUE(keep_alive.has_value());
    ASSERT_TRUE(keep_alive->frames.empty());

    std::atomic<bool> ring_full{false};
    std::thread audio([&] {
        const auto give_up = Clock::now() + 20s;
        for (std::uint32_t i = 0; i < TOTAL && Clock::now() < give_up && shared().connected;) {
            if (!bridge_.producer().push(numbered(i)).stored()) {
                ring_full.store(true, std::memory_order_release);  // the bridge is behind
                std::this_thread::yield();
            } else {
                ++i;
            }
        }
    });
    std::uint32_t next = 0;
    for (int pause = 0; next < TOTAL && shared().connected.load(); ++pause) {
        if (pause < PAUSES) {
            // Not reading until the ring is full: the bridge no longer keeps up, its writes
            // wait. The pause itself stays short, well within a write's deadline.
            ring_full.store(false, std::memory_order_release);
            static_cast<void>(eventually([&] { return ring_full.load(); }, 50ms));
        }
        const auto payload = client().read_audio(1000ms);
        if (!payload) break;
        if (const std::optional<std::uint32_t> wrong = take_numbered(payload->frames, next)) {
            ADD_FAILURE() << "frame " << *wrong << " out of order";
            next = TOTAL;
        }
    }
    audio.join();
    EXPECT_EQ(next, TOTAL) << "the stream ended after " << next << " frames";
    EXPECT_TRUE(shared().connected.load()) << "a reader that paused lost its session";
    EXPECT_EQ(shared().session_code.load(), CODE);
}

// With no audio, only a keep-alive (every BRIDGE_TIMINGS.keep_alive_interval) would find a reset
// connection; the look for input (every BRIDGE_TIMINGS.input_check_interval) finds it at the
// first look, counted in the bridge's own looks, not in time.
TEST_F(BridgeStreaming, ABrowserThatResetsIsSeenGoneAtTheNextLookForInput) {
    ASSERT_TRUE(
        client().read_audio().has_value());  // a keep-alive: the next is a keep-alive interval away
    reset_on_close(client().socket().native_handle());
    const auto start = Clock::now();
    client_.reset();  // the RST, on the bridge's socket when this returns
    const std::uint32_t from = passes();
    ASSERT_TRUE(
        eventually([&] { return !shared().connected.load() || passes() - from > 1; }, 5000ms));
    const auto seen = Clock::now() - start;
    EXPECT_FALSE(shared().connected.load()) << "a reset browser outlived a look for input";
    std::printf("[ reset    ] a reset browser was seen gone after %.1f ms\n",
                std::chrono::duration<double, std::milli>(seen).count());
    expect_session_ended();
}

}  // namespace
}  // namespace pelora::test
