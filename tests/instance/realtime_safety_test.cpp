// The processing hook makes no allocation, lock, wait or system call, connected or not, with
// the ring filling up or full. Counted on the processing thread by interposition, and enforced
// by the kernel in a child confined to seccomp's strict mode.
#include "instance/pelora_stereo_send.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_thread_guard.hpp"

namespace pelora {
namespace {

int* volatile escaped = nullptr;

// 512-frame blocks enough to fill the ring and then meet it full.
constexpr std::size_t BLOCKS_BEYOND_A_RINGFUL = FRAME_RING_CAPACITY / 512 + 8;

// A guard that counted nothing would prove nothing: it must see each kind of call it forbids.
TEST(AudioThreadGuardSelfCheck, CountsEveryKindOfForbiddenCall) {
    std::mutex mutex;
    testing::ForbiddenCalls calls;
    {
        testing::AudioThreadGuard guard;
        {
            std::vector<int> allocated(100, 7);  // a new-expression alone may be optimised away
            escaped = allocated.data();
        }
        { std::lock_guard<std::mutex> lock(mutex); }
        std::this_thread::sleep_for(std::chrono::microseconds(1));
        static_cast<void>(write(-1, "", 0));
        calls = guard.counts();
    }
    EXPECT_GE(calls.allocations, 1u);
    EXPECT_GE(calls.deallocations, 1u);
    EXPECT_GE(calls.locks, 1u);
    EXPECT_GE(calls.waits, 1u);
    EXPECT_GE(calls.io, 1u);
}

struct ProcessingThreadCase {
    const char* name;
    bool connected;
    bool offline;
};

class RealtimeSafety : public ::testing::TestWithParam<ProcessingThreadCase> {};

TEST_P(RealtimeSafety, ProcessingMakesNoForbiddenCall) {
    const auto& c = GetParam();
    PeloraStereoSend instance;  // with its real bridge thread running beside
    instance.activate(
        {.sample_rate = 48000.0f,
         .mode = c.offline ? framework::ProcessMode::offline : framework::ProcessMode::realtime});
    instance.share_bridge_shared()->connected.store(c.connected, std::memory_order_release);
    const std::vector<float> left(512, 0.25f), right(512, -0.25f);

    // More blocks than the ring holds, so the full-ring path runs too.
    auto blocks = [&] {
        for (std::size_t block = 0; block < BLOCKS_BEYOND_A_RINGFUL; ++block)
            instance.process(left, right);
    };
    const testing::ForbiddenCalls calls = testing::count_on_audio_thread(blocks);
    EXPECT_EQ(calls.total(), 0u) << calls.describe();
}

INSTANTIATE_TEST_SUITE_P(Modes, RealtimeSafety,
                         ::testing::Values(ProcessingThreadCase{"connected", true, false},
                                           ProcessingThreadCase{"not_connected", false, false},
                                           ProcessingThreadCase{"offline_connected", true, true}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(RealtimeSafetyUnderSeccomp, ProcessingNeedsNoSystemCall) {
    // No bridge thread here: fork keeps only the calling thread, and nothing may consume.
    PeloraStereoSend instance(
        [](BridgeThreadBody) { return std::optional<std::thread>(std::thread([] {})); });
    instance.activate({.sample_rate = 48000.0f});
    instance.share_bridge_shared()->connected.store(true, std::memory_order_release);
    const std::vector<float> left(512, 0.5f), right(512, -0.5f);
    EXPECT_TRUE(testing::runs_without_system_calls([&] {
        for (std::size_t block = 0; block < BLOCKS_BEYOND_A_RINGFUL; ++block)
            instance.process(left, right);
    }));
    // The check itself bites: a system call in the confined child is fatal.
    EXPECT_FALSE(testing::runs_without_system_calls([] { static_cast<void>(getpid()); }));
}

}  // namespace
}  // namespace pelora
