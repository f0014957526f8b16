// The component as a host sees it through the bundle: the interfaces it answers, its buses and
// arrangements, and the controller-side answers of a plug-in without parameters.
#include "vst3/component.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bundle_fixture.hpp"
#include "host_fakes.hpp"
#include "vst3/audio_processor.hpp"
#include "vst3/edit_controller.hpp"
#include "vst3/midi_mapping_note_expression.hpp"
#include "vst3/units.hpp"

namespace pelora::testing {
namespace {

using namespace vst3;

// Gives each test a new component of its own, since GoogleTest builds the fixture afresh every
// time. The order of the members matters: the processor and the controller are queried from the
// component, so it has to be declared first. All three hold a reference to one object, which is
// why a test starts with a count of three.
class ComponentTest : public ::testing::Test {
  protected:
    Ref<IComponent> component = create_component();
    Ref<IAudioProcessor> processor = component.query<IAudioProcessor>();
    Ref<IEditController> controller = component.query<IEditController>();
};

// The identity of the object behind an interface pointer: its FUnknown answer.
void* identity(FUnknown* object) {
    void* unknown = nullptr;
    EXPECT_EQ(object->queryInterface(FUnknown::iid.data(), &unknown), kResultOk);
    // The reference is given back at once because callers only compare the address and never call
    // through it. The caller's own reference keeps the object alive meanwhile.
    static_cast<FUnknown*>(unknown)->release();
    return unknown;
}

TEST_F(ComponentTest, AnswersEveryInterfaceOfTheListOnOneObject) {
    const struct {
        const char* name;
        Uid iid;
    } interfaces[] = {
        {"FUnknown", FUnknown::iid},
        {"IPluginBase", IPluginBase::iid},
        {"IComponent", IComponent::iid},
        {"IEditController", IEditController::iid},
        {"IAudioProcessor", IAudioProcessor::iid},
        {"IMidiMapping", IMidiMapping::iid},
        {"INoteExpressionController", INoteExpressionController::iid},
        {"IProcessContextRequirements", IProcessContextRequirements::iid},
        {"IUnitInfo", IUnitInfo::iid},
        {"IInfoListener", IInfoListener::iid},
    };
    // One answer is taken as the yardstick. Interface pointers of one object may differ in
    // address, but asking any of them for FUnknown has to lead back to this same pointer.
    void* const self = identity(component.get());
    for (const auto& entry : interfaces) {
        void* answer = nullptr;
        ASSERT_EQ(component->queryInterface(entry.iid.data(), &answer), kResultOk) << entry.name;
        ASSERT_NE(answer, nullptr) << entry.name;
        // Every interface in the list derives from FUnknown, so the untyped answer can be used as
        // one without naming its real type.
        auto* unknown = static_cast<FUnknown*>(answer);
        EXPECT_EQ(identity(unknown), self) << entry.name;
        // Pays back the reference that the successful queryInterface added; otherwise each row
        // would leak one and the component would outlive the test.
        unknown->release();
    }
    for (const Uid& other : {IPluginFactory::iid, IBStream::iid, IComponentHandler::iid,
                             Uid::from_words(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1)}) {
        // Starts as a non-null value, its own address, so the null check below proves that a
        // refusal writes the pointer rather than leaving it alone.
        void* answer = &answer;
        EXPECT_EQ(component->queryInterface(other.data(), &answer), kNoInterface);
        EXPECT_EQ(answer, nullptr);
    }
}

TEST_F(ComponentTest, CountsReferencesAcrossItsInterfaces) {
    // Three references to start with: ours, the processor's and the controller's.
    EXPECT_EQ(component->addRef(), 4u);
    // The count goes on from the value the component returned, 4 to 5 to 6, which shows one
    // counter behind all the interfaces. Separate counters would each start lower.
    EXPECT_EQ(processor->addRef(), 5u);
    EXPECT_EQ(controller->addRef(), 6u);
    EXPECT_EQ(processor->release(), 5u);
    EXPECT_EQ(controller->release(), 4u);
    // Back at the three references the fixture holds. Adds and releases have to balance here,
    // because the fixture's own Refs still release theirs at teardown.
    EXPECT_EQ(component->release(), 3u);
}

TEST_F(ComponentTest, LifecycleAndIdentityAnswers) {
    EXPECT_EQ(component->initialize(nullptr), kResultOk);
    // Component and controller are one object, so this is a second initialize on it, and it has to
    // succeed as well. Both calls also show that a null host context is accepted.
    EXPECT_EQ(controller->initialize(nullptr), kResultOk);
    TUID controller_class;
    // There is no separate controller class to name: the host gets the controller by querying the
    // component itself, as the fixture does.
    EXPECT_EQ(component->getControllerClassId(controller_class), kNoInterface);
    // 99 stands outside the named modes and is accepted too: the answer does not depend on the
    // mode.
    for (const IoMode mode : {kSimple, kAdvanced, kOfflineProcessing, 99})
        EXPECT_EQ(component->setIoMode(mode), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
}

TEST_F(ComponentTest, OneStereoMainBusEachWayAndNoEventBuses) {
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(component->getBusCount(kEvent, kOutput), 0);
    for (const auto& [dir, name] : {std::pair{kInput, u"Input"}, std::pair{kOutput, u"Output"}}) {
        BusInfo bus;
        // Filled with a non-zero pattern so that a field the call forgets to write shows up as a
        // wrong value. This includes the terminator of the name, which the string comparison below
        // relies on.
        std::memset(&bus, 0x55, sizeof bus);
        ASSERT_EQ(component->getBusInfo(kAudio, dir, 0, &bus), kResultOk);
        EXPECT_EQ(bus.mediaType, kAudio);
        EXPECT_EQ(bus.direction, dir);
        EXPECT_EQ(bus.channelCount, 2);
        EXPECT_EQ(std::u16string(bus.name), name);
        EXPECT_EQ(bus.busType, kMain);
        EXPECT_EQ(bus.flags, BusInfo::kDefaultActive);
    }
    BusInfo bus{};
    // One argument is wrong at a time: an index past the end, a negative index, an unknown
    // direction, a media type without buses, and a null result pointer.
    EXPECT_EQ(component->getBusInfo(kAudio, kInput, 1, &bus), kInvalidArgument);
    EXPECT_EQ(component->getBusInfo(kAudio, kOutput, -1, &bus), kInvalidArgument);
    EXPECT_EQ(component->getBusInfo(kAudio, 2, 0, &bus), kInvalidArgument);
    EXPECT_EQ(component->getBusInfo(kEvent, kInput, 0, &bus), kInvalidArgument);
    EXPECT_EQ(component->getBusInfo(kAudio, kInput, 0, nullptr), kInvalidArgument);
}

TEST_F(ComponentTest, RoutingMapsAudioBusZeroOntoItself) {
    RoutingInfo in{kAudio, 0, 1};
    // The sevens match no expected answer, so each field checked below must have been written by
    // the call. Channel 1 has to be carried over from the input.
    RoutingInfo out{7, 7, 7};
    EXPECT_EQ(component->getRoutingInfo(&in, &out), kResultOk);
    EXPECT_EQ(out.mediaType, kAudio);
    EXPECT_EQ(out.busIndex, 0);
    EXPECT_EQ(out.channel, 1);
    for (const RoutingInfo other : {RoutingInfo{kEvent, 0, 0}, RoutingInfo{kAudio, 1, 0}}) {
        in = other;
        // Reset for each round, so that the zeros below come from this refusal and not from an
        // earlier one. A refused route clears the output instead of leaving old values in it.
        out = {7, 7, 7};
        EXPECT_EQ(component->getRoutingInfo(&in, &out), kResultFalse);
        EXPECT_EQ(out.mediaType, 0);
        EXPECT_EQ(out.busIndex, 0);
        EXPECT_EQ(out.channel, 0);
    }
    EXPECT_EQ(component->getRoutingInfo(nullptr, &out), kInvalidArgument);
    EXPECT_EQ(component->getRoutingInfo(&in, nullptr), kInvalidArgument);
}

TEST_F(ComponentTest, OnlyTheMainBusesCanBeActivated) {
    // Switching off is checked like switching on: a bus that does not exist is refused in either
    // direction.
    for (const TBool state : {TBool{0}, TBool{1}}) {
        EXPECT_EQ(component->activateBus(kAudio, kInput, 0, state), kResultOk);
        EXPECT_EQ(component->activateBus(kAudio, kOutput, 0, state), kResultOk);
        EXPECT_EQ(component->activateBus(kAudio, kInput, 1, state), kInvalidArgument);
        EXPECT_EQ(component->activateBus(kEvent, kInput, 0, state), kInvalidArgument);
    }
}

TEST_F(ComponentTest, AcceptsExactlyOneTwoSpeakerBusEachWay) {
    // Acceptance goes by the number of speakers, not by equality with kStereo: left_surround has
    // two bits set and passes as an input, while 0x3F has six and fails.
    const SpeakerArrangement surround = 0x3F, left_surround = kSpeakerL | (1u << 4);
    struct Case {
        const char* name;
        std::vector<SpeakerArrangement> ins, outs;
        tresult expected;
    };
    const Case cases[] = {
        {"stereo", {kStereo}, {kStereo}, kResultOk},
        {"any two speakers", {left_surround}, {kStereo}, kResultOk},
        {"mono input", {kMono}, {kStereo}, kResultFalse},
        {"mono output", {kStereo}, {kMono}, kResultFalse},
        {"5.1", {surround}, {surround}, kResultFalse},
        {"empty", {kEmpty}, {kEmpty}, kResultFalse},
        {"two input buses", {kStereo, kStereo}, {kStereo}, kResultFalse},
        {"no output bus", {kStereo}, {}, kResultFalse},
        {"no input bus", {}, {kStereo}, kResultFalse},
    };
    for (const auto& c : cases) {
        // The call takes pointers to non-const arrays, so each row is copied and the table stays
        // unchanged.
        auto ins = c.ins, outs = c.outs;
        // data() of an empty vector may be null. Reserving room keeps the zero-bus rows a test of
        // the count alone, apart from the null pointer checks after the loop.
        ins.reserve(1);
        outs.reserve(1);  // a real array even for zero buses
        EXPECT_EQ(processor->setBusArrangements(ins.data(), static_cast<int32>(ins.size()),
                                                outs.data(), static_cast<int32>(outs.size())),
                  c.expected)
            << c.name;
        // Asked after every row, accepted or not: a refused request, such as mono output, must not
        // change what the output bus reports.
        SpeakerArrangement reported = 0;
        ASSERT_EQ(processor->getBusArrangement(kOutput, 0, &reported), kResultOk);
        EXPECT_EQ(reported, kStereo) << c.name;
    }
    SpeakerArrangement stereo = kStereo;
    // Malformed calls, with a negative count or a null array for one bus, get kInvalidArgument.
    // The well-formed but unsupported layouts in the table get kResultFalse, so the two answers
    // must not be merged.
    EXPECT_EQ(processor->setBusArrangements(&stereo, -1, &stereo, 1), kInvalidArgument);
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, -1), kInvalidArgument);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 1, &stereo, 1), kInvalidArgument);
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, nullptr, 1), kInvalidArgument);
}

TEST_F(ComponentTest, ReportsStereoForBusZeroOnly) {
    SpeakerArrangement arrangement = 0;
    EXPECT_EQ(processor->getBusArrangement(kInput, 0, &arrangement), kResultOk);
    // The number is written out rather than kStereo, which pins the value a host receives: left is
    // 1 and right is 2, together 3.
    EXPECT_EQ(arrangement, 3u);
    EXPECT_EQ(processor->getBusArrangement(kInput, 1, &arrangement), kInvalidArgument);
    EXPECT_EQ(processor->getBusArrangement(2, 0, &arrangement), kInvalidArgument);
    EXPECT_EQ(processor->getBusArrangement(kOutput, 0, nullptr), kInvalidArgument);
}

TEST_F(ComponentTest, ProcessorCapabilities) {
    EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultOk);
    // Refusing 64-bit samples tells the host to deliver its audio as 32-bit floats.
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(processor->getLatencySamples(), 0u);
    EXPECT_EQ(processor->getTailSamples(), 0u);
    auto requirements = component.query<IProcessContextRequirements>();
    // The value is a set of flags, so comparing it whole catches a flag added as well as one
    // dropped.
    EXPECT_EQ(requirements->getProcessContextRequirements(), 1244u);
}

TEST_F(ComponentTest, ControllerHasNoParametersAndNoView) {
    EXPECT_EQ(controller->getParameterCount(), 0);
    ParameterInfo info{};
    // With a count of zero, index 0 is already out of range, just like 1 and -1.
    for (const int32 index : {0, 1, -1})
        EXPECT_EQ(controller->getParameterInfo(index, &info), kInvalidArgument);
    MemoryStream stream("whatever", 0);
    EXPECT_EQ(controller->setComponentState(&stream), kResultOk);
    EXPECT_EQ(controller->setEditorState(&stream), kResultOk);
    EXPECT_EQ(controller->getEditorState(&stream), kResultOk);
    // Both counters only count upwards, so a zero sum means the stream was neither read nor
    // written by any of the three calls, even though they all report success.
    EXPECT_EQ(stream.reads + stream.writes, 0);
    EXPECT_EQ(stream.bytes(), "whatever");
}

TEST_F(ComponentTest, KeepsAReferenceToTheComponentHandler) {
    struct Handler final : IComponentHandler {
        // Starts at one for the test's own hold on the object. Release only counts down and
        // deletes nothing, since the handlers live on the stack.
        int refs = 1;
        tresult queryInterface(const TUID, void** obj) override {
            *obj = nullptr;
            return kNoInterface;
        }
        uint32 addRef() override { return static_cast<uint32>(++refs); }
        uint32 release() override { return static_cast<uint32>(--refs); }
        tresult beginEdit(ParamID) override { return kResultOk; }
        tresult performEdit(ParamID, ParamValue) override { return kResultOk; }
        tresult endEdit(ParamID) override { return kResultOk; }
        tresult restartComponent(int32) override { return kResultOk; }
    } first, second;
    EXPECT_EQ(controller->setComponentHandler(&first), kResultOk);
    EXPECT_EQ(first.refs, 2);
    // Replacing the handler has to release the old one and add a reference to the new: first goes
    // from 2 to 1, second from 1 to 2.
    EXPECT_EQ(controller->setComponentHandler(&second), kResultOk);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 2);
    EXPECT_EQ(controller->terminate(), kResultOk);  // lets go of the host's objects
    // Both handlers are locals and are destroyed before the fixture's component. A reference still
    // held after this test would be released on a dead object at teardown.
    EXPECT_EQ(second.refs, 1);
    EXPECT_EQ(controller->setComponentHandler(nullptr), kResultOk);
}

TEST_F(ComponentTest, MidiMappingNoteExpressionUnitsAndChannelContext) {
    auto midi = component.query<IMidiMapping>();
    ParamID id = 0;
    EXPECT_EQ(midi->getMidiControllerAssignment(0, 0, 7, &id), kResultFalse);

    auto notes = component.query<INoteExpressionController>();
    NoteExpressionTypeInfo note_info{};
    NoteExpressionValue value = 0;
    char16 text[128] = {};
    EXPECT_EQ(notes->getNoteExpressionCount(0, 0), 0);
    // Lookups by index answer kInvalidArgument, as no index exists when the count is zero, while
    // the text conversions below answer kResultFalse.
    EXPECT_EQ(notes->getNoteExpressionInfo(0, 0, 0, &note_info), kInvalidArgument);
    EXPECT_EQ(notes->getNoteExpressionStringByValue(0, 0, 0, 0.5, text), kResultFalse);
    EXPECT_EQ(notes->getNoteExpressionValueByString(0, 0, 0, u"1", &value), kResultFalse);

    auto units = component.query<IUnitInfo>();
    UnitInfo unit{};
    ProgramListInfo list{};
    UnitID unit_id = 5;
    MemoryStream data;
    EXPECT_EQ(units->getUnitCount(), 0);
    EXPECT_EQ(units->getProgramListCount(), 0);
    EXPECT_EQ(units->getSelectedUnit(), 0);
    // Unit 0 is reported as selected, yet selecting it is declined, because there are no units to
    // choose from.
    EXPECT_EQ(units->selectUnit(0), kResultFalse);
    EXPECT_EQ(units->getUnitByBus(kAudio, kInput, 0, 0, &unit_id), kResultFalse);
    EXPECT_EQ(units->getUnitInfo(0, &unit), kInvalidArgument);
    EXPECT_EQ(units->getProgramListInfo(0, &list), kInvalidArgument);
    EXPECT_EQ(units->getProgramName(0, 0, text), kInvalidArgument);
    EXPECT_EQ(units->getProgramInfo(0, 0, u"x", text), kInvalidArgument);
    EXPECT_EQ(units->hasProgramPitchNames(0, 0), kInvalidArgument);
    EXPECT_EQ(units->getProgramPitchName(0, 0, 60, text), kInvalidArgument);
    EXPECT_EQ(units->setUnitProgramData(0, 0, &data), kInvalidArgument);

    auto listener = component.query<IInfoListener>();
    AttributeList attributes;
    attributes.strings["channel name"] = u"Lead Vocal";
    attributes.ints["channel color"] = 0xFF7AF1B9;
    EXPECT_EQ(listener->setChannelContextInfos(&attributes), kResultOk);
    // A null list is accepted like a filled one, so the component has to cope with it before
    // reading any attribute.
    EXPECT_EQ(listener->setChannelContextInfos(nullptr), kResultOk);
}

}  // namespace
}  // namespace pelora::testing
