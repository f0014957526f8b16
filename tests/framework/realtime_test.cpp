// process() through the binary interface makes no allocation, lock, wait or system call: with
// separate buffers and in place, connected and not, on the framework linked in (where the test
// can switch the instance's capture on) and on the dlopen'ed bundle as a host calls it.
#include "framework/component.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_thread_guard.hpp"
#include "bundle_fixture.hpp"
#include "frame_ring/frame_ring.hpp"
#include "instance/pelora_stereo_send.hpp"
#include "module/pelora_send_factory.hpp"
#include "tools/pelora-host/plugin_session.hpp"

namespace pelora::testing {
namespace {

using namespace vst3;

struct Buffers {
    std::vector<float> in_left = std::vector<float>(512, 0.25f);
    std::vector<float> in_right = std::vector<float>(512, -0.25f);
    std::vector<float> out_left = std::vector<float>(512);
    std::vector<float> out_right = std::vector<float>(512);
    float* in[2] = {in_left.data(), in_right.data()};
    float* out[2] = {out_left.data(), out_right.data()};
};

// More blocks of 512 frames than the ring holds, so a connected instance also runs into a full
// ring. Counted on a thread of its own, as a host's audio thread.
ForbiddenCalls process_on_audio_thread(host::PluginSession& session, bool in_place) {
    Buffers buffers;
    auto blocks = [&] {
        for (std::size_t block = 0; block < FRAME_RING_CAPACITY / 512 + 8; ++block)
            static_cast<void>(
                session.process(buffers.in, in_place ? buffers.in : buffers.out, 512));
    };
    return count_on_audio_thread(blocks);
}

struct Case {
    const char* name;
    bool connected;
    bool in_place;
};

class LinkedFrameworkRealtime : public ::testing::TestWithParam<Case> {};

TEST_P(LinkedFrameworkRealtime, ProcessMakesNoForbiddenCall) {
    auto factory = Ref<IPluginFactory>::adopt(create_plugin_factory());
    std::string error;
    auto session = host::PluginSession::start(factory.get(), {48000.0, 512, kRealtime}, error);
    ASSERT_TRUE(session) << error;
    auto& component = *static_cast<framework::PluginComponent*>(session->component());
    BridgeShared& shared =
        *static_cast<PeloraStereoSend&>(component.plugin()).share_bridge_shared();
    shared.connected.store(GetParam().connected, std::memory_order_release);
    const ForbiddenCalls calls = process_on_audio_thread(*session, GetParam().in_place);
    EXPECT_EQ(calls.total(), 0u) << calls.describe();
    shared.connected.store(false, std::memory_order_release);
}

INSTANTIATE_TEST_SUITE_P(Buffers, LinkedFrameworkRealtime,
                         ::testing::Values(Case{"separate_connected", true, false},
                                           Case{"in_place_connected", true, true},
                                           Case{"separate_not_connected", false, false},
                                           Case{"in_place_not_connected", false, true}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(BundleRealtime, ProcessMakesNoForbiddenCall) {
    std::string error;
    auto session = host::PluginSession::start(bundle().factory(), {48000.0, 512, kRealtime}, error);
    ASSERT_TRUE(session) << error;
    for (const bool in_place : {false, true}) {
        const ForbiddenCalls calls = process_on_audio_thread(*session, in_place);
        EXPECT_EQ(calls.total(), 0u)
            << (in_place ? "in place: " : "separate: ") << calls.describe();
    }
}

}  // namespace
}  // namespace pelora::testing
