// Thirty-two instances in one process, as in a large session of a host: they share nothing but
// the port. With codes set everywhere exactly one listens and the others report the port busy;
// as each session ends the port passes to another instance, which then streams correctly; and
// releasing all of them, one in the middle of a stream, is prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "bridge_clients.hpp"
#include "fault_sessions.hpp"
#include "live_instance.hpp"

namespace pelora::soak {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t INSTANCES = 32;
// Longer than the soak's SETTLE: 32 bridges react at once on a loaded machine.
constexpr auto MANY_SETTLE = 3000ms;
constexpr auto RELEASE_BOUND = 1500ms;

class ManyInstances : public ::testing::Test {
  protected:
    ManyInstances() {
        for (std::size_t i = 0; i < INSTANCES; ++i)
            instances_.push_back(std::make_unique<LiveInstance>());
    }

    // Instances that hold a code and are not busy: the one that listens, once things settle.
    std::vector<std::size_t> serving() const {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < INSTANCES; ++i)
            if (instances_[i]->code() != 0 && !instances_[i]->port_busy()) found.push_back(i);
        return found;
    }
    std::size_t busy() const {
        return static_cast<std::size_t>(
            std::count_if(instances_.begin(), instances_.end(),
                          [](const auto& live) { return live->code() != 0 && live->port_busy(); }));
    }
    std::size_t holding_codes() const {
        return static_cast<std::size_t>(
            std::count_if(instances_.begin(), instances_.end(),
                          [](const auto& live) { return live->code() != 0; }));
    }

    // Exactly one of the instances with a code listens; all the others report a busy port.
    std::optional<std::size_t> the_one_listening() const {
        const bool settled = eventually(
            [&] {
                return serving().size() == 1 && busy() + 1 == holding_codes() &&
                       listeners_on(BRIDGE_PORT).size() == 1;
            },
            MANY_SETTLE);
        if (!settled) return std::nullopt;
        return serving().front();
    }

    std::vector<std::unique_ptr<LiveInstance>> instances_;
};

TEST_F(ManyInstances, TakeThePortInTurnsAndEachStreamsWhenItsTurnComes) {
    for (auto& live : instances_) live->issue_code();
    std::vector<bool> streamed(INSTANCES, false);
    for (std::size_t turn = 0; turn < INSTANCES; ++turn) {
        const std::optional<std::size_t> one = the_one_listening();
        ASSERT_TRUE(one.has_value()) << "turn " << turn << ": " << serving().size() << " serving, "
                                     << busy() << " busy of " << holding_codes() << " with codes, "
                                     << listeners_on(BRIDGE_PORT).size() << " listeners";
        ASSERT_FALSE(streamed[*one]) << "instance " << *one << " listens a second time";
        LiveInstance& live = *instances_[*one];
        live.start_audio();
        EXPECT_EQ(stream_bit_exact(live, live.code(), 4000), "") << "instance " << *one;
        live.stop_audio();
        ASSERT_TRUE(eventually([&] { return live.code() == 0; }, MANY_SETTLE))
            << "instance " << *one << " kept its code after its session";
        streamed[*one] = true;
    }
    EXPECT_TRUE(std::all_of(streamed.begin(), streamed.end(), [](bool s) { return s; }))
        << "instance " << std::find(streamed.begin(), streamed.end(), false) - streamed.begin()
        << " never streamed";
    EXPECT_TRUE(eventually([] { return listeners_on(BRIDGE_PORT).empty(); }, MANY_SETTLE));
}

TEST_F(ManyInstances, ReleasingAllOfThemOneWhileStreamingIsPrompt) {
    for (auto& live : instances_) live->issue_code();
    const std::optional<std::size_t> one = the_one_listening();
    ASSERT_TRUE(one.has_value());
    LiveInstance& streaming = *instances_[*one];
    streaming.start_audio();
    StreamingClient browser;
    ASSERT_TRUE(browser.connect(streaming.code()));
    ASSERT_TRUE(browser.read_binary());

    // From the middle outwards, so that the streaming one goes neither first nor last.
    std::chrono::microseconds longest{0}, total{0};
    for (std::size_t k = 0; k < INSTANCES; ++k) {
        const std::size_t i = (*one + INSTANCES / 2 + k) % INSTANCES;
        const auto took = instances_[i]->release();
        longest = std::max(longest, took);
        total += took;
        EXPECT_LT(took, RELEASE_BOUND) << "instance " << i << (i == *one ? " (streaming)" : "");
    }
    EXPECT_TRUE(eventually([] { return listeners_on(BRIDGE_PORT).empty(); }, MANY_SETTLE));
    std::printf("[ many     ] released %zu instances in %.1f ms, longest %.1f ms\n", INSTANCES,
                static_cast<double>(total.count()) / 1000.0,
                static_cast<double>(longest.count()) / 1000.0);
}

}  // namespace
}  // namespace pelora::soak
