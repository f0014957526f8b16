// The framework glue linked directly, where a test must see inside the instance: activation
// publishes the host's rate, loads leave the instance alone, the channel context is kept, and
// texts are cut to fit the host's fields.
#include "framework/component.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/text.hpp"
#include "host_fakes.hpp"
#include "instance/pelora_send_descriptor.hpp"
#include "instance/pelora_stereo_send.hpp"
#include "tools/pelora-host/vst3_ref.hpp"

namespace pelora::framework {
namespace {

using namespace vst3;
using host::Ref;

// A component whose bridge thread does nothing: the tests set a session code, and a real bridge
// would then listen on the shared port.
class DirectComponentTest : public ::testing::Test {
  protected:
    static std::optional<std::thread> idle_bridge(BridgeThreadBody) {
        return std::thread([] {});
    }
    Ref<IComponent> component = Ref<IComponent>::adopt(
        new PluginComponent(PELORA_SEND, std::make_unique<PeloraStereoSend>(idle_bridge)));
    PluginComponent& concrete = *static_cast<PluginComponent*>(component.get());
    BridgeShared& shared = *static_cast<PeloraStereoSend&>(concrete.plugin()).share_bridge_shared();
    Ref<IAudioProcessor> processor = component.query<IAudioProcessor>();
};

TEST_F(DirectComponentTest, ActivationPublishesTheLastSetupsRate) {
    EXPECT_EQ(shared.sample_rate.load(std::memory_order_acquire), 0u);
    ProcessSetup setup{kRealtime, kSample32, 512, 88200.5};
    ASSERT_EQ(processor->setupProcessing(&setup), kResultOk);
    EXPECT_EQ(shared.sample_rate.load(std::memory_order_acquire), 0u);  // only at activation
    ASSERT_EQ(component->setActive(1), kResultOk);
    EXPECT_EQ(shared.sample_rate.load(std::memory_order_acquire), 88200u);
    ASSERT_EQ(component->setActive(0), kResultOk);
    EXPECT_EQ(shared.sample_rate.load(std::memory_order_acquire), 88200u);

    setup.sampleRate = 1e300;  // beyond float: saturates instead of becoming infinite
    ASSERT_EQ(processor->setupProcessing(&setup), kResultOk);
    ASSERT_EQ(component->setActive(1), kResultOk);
    EXPECT_EQ(shared.sample_rate.load(std::memory_order_acquire), 4294967295u);
}

// The host's processing mode, from setupProcessing through activation to the audio path: only
// offline rendering stops capture (prefetch and unknown modes capture as realtime does).
TEST(ProcessingModes, OnlyOfflineRenderingStopsCapture) {
    struct Case {
        int32 mode;
        bool captures;
    };
    for (const Case c :
         {Case{kRealtime, true}, Case{kPrefetch, true}, Case{kOffline, false}, Case{99, true}}) {
        std::optional<FrameConsumer> consumer;
        auto keep_consumer = [&consumer](BridgeThreadBody body) {
            consumer.emplace(std::move(body.consumer));
            return std::optional<std::thread>(std::thread([] {}));
        };
        auto* concrete =
            new PluginComponent(PELORA_SEND, std::make_unique<PeloraStereoSend>(keep_consumer));
        const auto component = Ref<IComponent>::adopt(concrete);
        ProcessSetup setup{c.mode, kSample32, 512, 48000.0};
        ASSERT_EQ(component.query<IAudioProcessor>()->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(component->setActive(1), kResultOk);
        auto& plugin = static_cast<PeloraStereoSend&>(concrete->plugin());
        plugin.share_bridge_shared()->connected.store(true, std::memory_order_release);
        const std::vector<float> block(32, 0.5f);
        plugin.process(block, block);
        EXPECT_EQ(consumer->available(), c.captures ? 32u : 0u) << "mode " << c.mode;
        ASSERT_EQ(component->setActive(0), kResultOk);
    }
}

TEST_F(DirectComponentTest, LoadsLeaveTheInstanceAlone) {
    shared.session_code.store(12345678, std::memory_order_release);
    shared.connected.store(true, std::memory_order_release);
    shared.sample_rate.store(44100, std::memory_order_release);
    for (const char* document : {R"({"version":"0.1.0","params":{},"fields":{}})", "nonsense"}) {
        testing::MemoryStream stream(document);
        static_cast<void>(component->setState(&stream));
        EXPECT_EQ(shared.session_code.load(std::memory_order_acquire), 12345678u) << document;
        EXPECT_TRUE(shared.connected.load(std::memory_order_acquire)) << document;
        EXPECT_EQ(shared.sample_rate.load(std::memory_order_acquire), 44100u) << document;
        EXPECT_FALSE(shared.port_busy.load(std::memory_order_acquire)) << document;
    }
    shared.connected.store(false, std::memory_order_release);
}

TEST_F(DirectComponentTest, ASavedProjectCarriesNoCodeAndBringsNoneBack) {
    // A code withdrawn since the project was saved ("Остановить", the end of its session, its
    // wrong codes) stays withdrawn when the project is opened again.
    shared.session_code.store(12345678, std::memory_order_release);
    testing::MemoryStream saved;
    ASSERT_EQ(component->getState(&saved), kResultOk);
    EXPECT_EQ(saved.bytes(), R"({"version":"0.1.0","params":{},"fields":{}})");
    shared.session_code.store(0, std::memory_order_release);
    testing::MemoryStream reopened(saved.bytes());
    EXPECT_EQ(component->setState(&reopened), kResultOk);
    EXPECT_EQ(shared.session_code.load(std::memory_order_acquire), 0u);
}

TEST_F(DirectComponentTest, KeepsTheTracksNameAndColour) {
    auto listener = component.query<IInfoListener>();
    testing::AttributeList attributes;
    attributes.strings["channel name"] = u"Drums \u0411";
    attributes.ints["channel color"] = 0xFF7AF1B9;
    ASSERT_EQ(listener->setChannelContextInfos(&attributes), kResultOk);
    EXPECT_EQ(concrete.channel_name(), u"Drums \u0411");
    EXPECT_EQ(concrete.channel_color(), 0xFF7AF1B9u);
    testing::AttributeList nothing;  // keys a host leaves out keep their last value
    ASSERT_EQ(listener->setChannelContextInfos(&nothing), kResultOk);
    EXPECT_EQ(concrete.channel_name(), u"Drums \u0411");
}

TEST(TextFields, CutToFitOnACharacterBoundaryAndAlwaysTerminated) {
    struct Case {
        std::string_view text;
        std::size_t field;
        std::string expected;
    };
    const Case cases[] = {
        {"Pelora", 64, "Pelora"},        {"Pelora", 7, "Pelora"},
        {"Pelora", 6, "Pelor"},          {"Pelora", 1, ""},
        {"ab\xD0\x91", 4, "ab"},  // the two-byte letter does not fit whole
        {"ab\xD0\x91", 5, "ab\xD0\x91"},
    };
    for (const auto& c : cases) {
        std::string field(c.field, '#');
        copy_text(std::span<char>(field), c.text);
        EXPECT_EQ(std::string(field.c_str()), c.expected) << c.text << " into " << c.field;
        EXPECT_EQ(field.back(), '\0');
    }
}

TEST(TextFields, Utf16KeepsSurrogatePairsWholeAndReplacesBadBytes) {
    char16_t field[4];
    copy_text(std::span<char16_t>(field), "a\xF0\x9F\x8E\xB5");  // 'a' and U+1F3B5
    EXPECT_EQ(std::u16string(field), u"a\U0001F3B5");
    copy_text(std::span<char16_t>(field), "ab\xF0\x9F\x8E\xB5");  // the pair would not fit
    EXPECT_EQ(std::u16string(field), u"ab");
    copy_text(std::span<char16_t>(field),
              "\xFF"
              "b");
    EXPECT_EQ(std::u16string(field), u"\uFFFDb");
}

TEST(Subcategories, JoinedInOrderWithBars) {
    EXPECT_EQ(join_subcategories(PELORA_SEND_SUBCATEGORIES), "Fx|Network|Stereo");
    const Subcategory one[] = {Subcategory::stereo};
    EXPECT_EQ(join_subcategories(one), "Stereo");
    EXPECT_EQ(join_subcategories({}), "");
}

}  // namespace
}  // namespace pelora::framework
