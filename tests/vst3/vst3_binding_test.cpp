// Our declarations against the binary facts: identifier bytes in both byte orders, and every
// method in the vtable slot a host calls.
#include "vst3/attributes.hpp"
#include "vst3/audio_processor.hpp"
#include "vst3/component.hpp"
#include "vst3/edit_controller.hpp"
#include "vst3/host_application.hpp"
#include "vst3/linux_run_loop.hpp"
#include "vst3/midi_mapping_note_expression.hpp"
#include "vst3/plug_view.hpp"
#include "vst3/plugin_factory.hpp"
#include "vst3/units.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

namespace {

using vst3::Uid;

// Two uppercase digits a byte, leading zero included, as in the expected texts below. The third
// char of `digits` is for the terminator that snprintf writes.
std::string hex(const Uid& uid) {
    std::string out;
    char digits[3];
    for (unsigned char b : uid.bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        out += digits;
    }
    return out;
}

// Both layouts are built on every platform, so a mistake in either shows wherever the test runs.
// The GUID order reverses the first word (E831FF31 to 31FF31E8), reverses each half of the second
// on its own (F2D5 4301 to D5F2 0143) and leaves the last eight bytes as they are.
TEST(Identifiers, ComponentBytesInBothOrders) {
    const auto linux_order =
        Uid::from_words_in(false, 0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
    const auto guid_order =
        Uid::from_words_in(true, 0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
    EXPECT_EQ(hex(linux_order), "E831FF31F2D54301928EBBEE25697802");
    EXPECT_EQ(hex(guid_order), "31FF31E8D5F20143928EBBEE25697802");
#if defined(_WIN32)
    // The interface's own identifier must have the layout of the platform it is built for, as a
    // host compares the raw bytes.
    EXPECT_EQ(hex(vst3::IComponent::iid), hex(guid_order));
#else
    EXPECT_EQ(hex(vst3::IComponent::iid), hex(linux_order));
#endif
}

// The bytes of an identifier written as its four words, in this platform's layout (vst3::Uid).
std::string platform_order(const std::string& words) {
#if defined(_WIN32)
    // Byte `i` of the text is its two hex digits from position 2 * i.
    auto byte = [&words](std::size_t i) { return words.substr(2 * i, 2); };
    std::string out;
    // Undoes nothing but the order: one group of four bytes and two of two are each reversed.
    // "7A4D811C52114A1F" becomes "1C814D7A11521F4A", and the eight bytes from character 16 on
    // follow unchanged.
    for (std::size_t i : {3u, 2u, 1u, 0u, 5u, 4u, 7u, 6u}) out += byte(i);
    return out + words.substr(16);
#else
    return words;
#endif
}

// The expected texts are written in word order and go through `platform_order`, so one table
// serves both layouts. It does not use `Uid` for the conversion, which keeps the expectation
// independent of the code under test. IComponent is checked in the test above.
TEST(Identifiers, EveryInterfaceReadsAsItsWords) {
    struct Case {
        const char* name;
        Uid iid;
        const char* text;
    };
    // FUnknown has the identifier of COM's IUnknown, and a wrong digit in any row would make
    // `queryInterface` miss that interface.
    const Case cases[] = {
        {"FUnknown", vst3::FUnknown::iid, "0000000000000000C000000000000046"},
        {"IPluginBase", vst3::IPluginBase::iid, "22888DDB156E45AE8358B34808190625"},
        {"IPluginFactory", vst3::IPluginFactory::iid, "7A4D811C52114A1FAED9D2EE0B43BF9F"},
        {"IPluginFactory2", vst3::IPluginFactory2::iid, "0007B650F24B4C0BA464EDB9F00B2ABB"},
        {"IPluginFactory3", vst3::IPluginFactory3::iid, "4555A2ABC1234E579B12291036878931"},
        {"IAudioProcessor", vst3::IAudioProcessor::iid, "42043F99B7DA453CA569E79D9AAEC33D"},
        {"IProcessContextRequirements", vst3::IProcessContextRequirements::iid,
         "2A654303EF764E3D95B5FE83730EF6D0"},
        {"IEditController", vst3::IEditController::iid, "DCD7BBE37742448DA874AACC979C759E"},
        {"IComponentHandler", vst3::IComponentHandler::iid, "93A0BEA30BD045DB8E890B0CC1E46AC6"},
        {"IMidiMapping", vst3::IMidiMapping::iid, "DF0FF9F749B74669B63AB7327ADBF5E5"},
        {"INoteExpressionController", vst3::INoteExpressionController::iid,
         "B7F8F85941234872911695814F3721A3"},
        {"IUnitInfo", vst3::IUnitInfo::iid, "3D4BD6B5913A4FD2A886E768A5EB92C1"},
        {"IInfoListener", vst3::IInfoListener::iid, "0F1947818D984ADABBA0C1EFC011D8D0"},
        {"IBStream", vst3::IBStream::iid, "C3BF6EA2309947529B6BF9901EE33E9B"},
        {"IAttributeList", vst3::IAttributeList::iid, "1E5F0AEBCC7F4533A254401138AD5EE4"},
        {"IHostApplication", vst3::IHostApplication::iid, "58E595CCDB2D49698B6AAF8C36A664E5"},
        {"IPlugView", vst3::IPlugView::iid, "5BC32507D06049EAA6151B522B755B29"},
        {"IPlugViewContentScaleSupport", vst3::IPlugViewContentScaleSupport::iid,
         "65ED96908AC445258AADEF7A72EA703F"},
        {"IPlugFrame", vst3::IPlugFrame::iid, "367FAF01AFA946938D4DA2A0ED0882A3"},
        {"IRunLoop", vst3::IRunLoop::iid, "18C3536697764F1A9C5B83857A871389"},
        {"IEventHandler", vst3::IEventHandler::iid, "561E65C913A0496F813A2C35654D7983"},
        {"ITimerHandler", vst3::ITimerHandler::iid, "10BDD94F41424774821FAD8FECA72CA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.iid), platform_order(c.text)) << c.name;
    }
}

// The text form reads the words back out of either layout, so it is the same on every platform.
TEST(Identifiers, TextFormIsTheWordsInEitherByteOrder) {
    struct Case {
        std::uint32_t words[4];
        const char* text;
    };
    // The last row has a different value in each of its first eight bytes, so a misplaced one
    // shows; its word of zeros checks that leading zeros are printed, and its word of ones that
    // high bits survive.
    const Case cases[] = {
        {{0x50656C6F, 0x72615374, 0x6572656F, 0x53656E64}, "50656C6F726153746572656F53656E64"},
        {{0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802}, "E831FF31F2D54301928EBBEE25697802"},
        {{0x01234567, 0x89ABCDEF, 0x00000000, 0xFFFFFFFF}, "0123456789ABCDEF00000000FFFFFFFF"},
    };
    for (const auto& c : cases) {
        const auto& w = c.words;
        // The same flag must go to the writing and the reading side: text read in the other order
        // would have the first eight bytes shuffled.
        for (const bool guid_order : {false, true}) {
            const Uid uid = Uid::from_words_in(guid_order, w[0], w[1], w[2], w[3]);
            EXPECT_STREQ(Uid::text_in(guid_order, uid.bytes.data()).data(), c.text)
                << "guid order " << guid_order;
        }
        // The pair without a flag, `from_words` and `text`, has to agree on the platform's order
        // between themselves.
        EXPECT_STREQ(Uid::from_words(w[0], w[1], w[2], w[3]).text().data(), c.text);
    }
}

// An identifier that arrives through a plain pointer need not be aligned, so the comparison may
// not rely on it.
TEST(Identifiers, MatchComparesAllSixteenBytesUnaligned) {
    const Uid iid = vst3::IComponent::iid;
    // One byte more than an identifier, so that the copy can start at offset 1.
    unsigned char buffer[17];
    std::memcpy(buffer + 1, iid.bytes.data(), 16);
    EXPECT_TRUE(iid.matches(buffer + 1));
    // Flips the lowest bit of one byte at a time and restores it before the next, so each step
    // differs from the identifier in exactly one byte. A comparison that stopped early would
    // accept one of the later steps. The message counts from 0 within the identifier, hence `i -
    // 1`.
    for (std::size_t i = 1; i <= 16; ++i) {
        buffer[i] ^= 0x01;
        EXPECT_FALSE(iid.matches(buffer + 1)) << "byte " << i - 1;
        buffer[i] ^= 0x01;
    }
    // A null pointer matches nothing and must not be read.
    EXPECT_FALSE(iid.matches(nullptr));
}

// On the Itanium C++ ABI (GCC and clang, MinGW-w64 included) a pointer to a virtual member
// function holds 1 + the slot's byte offset, in a pointer-sized word (`long` is 4 bytes on
// Windows).
template <typename F>
std::ptrdiff_t slot_of(F member) {
    // Such a pointer is two words; the second, which concerns the adjustment of `this`, is not
    // used. The assertion stops the build where member pointers have another size, as the copy
    // below would then read the wrong bytes.
    static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
    // With pointers of 8 bytes, slot 3 lies at offset 24 and is held as 25, and (25 - 1) / 8 gives
    // 3 again. `member` must be virtual: for other methods the word is a code address and the
    // result means nothing.
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// A host calls by position, not by name, so a method may be renamed but not moved. Declaring one
// too many or too few ahead of a listed method shifts that method's slot and fails its row.
TEST(VtableSlots, EveryMethodSitsInItsSlot) {
    using namespace vst3;
    struct Case {
        const char* name;
        std::ptrdiff_t slot;
        std::ptrdiff_t expected;
    };
    // Slots count through the base interfaces first. FUnknown takes 0 to 2, so an interface
    // directly on top of it starts at 3; IPluginBase goes on to 4, so IComponent and
    // IEditController start at 5. The later factories likewise continue after `createInstance` in
    // slot 6.
    const Case cases[] = {
        {"queryInterface", slot_of(&FUnknown::queryInterface), 0},
        {"release", slot_of(&FUnknown::release), 2},
        {"terminate", slot_of(&IPluginBase::terminate), 4},
        {"createInstance", slot_of(&IPluginFactory::createInstance), 6},
        {"getClassInfo2", slot_of(&IPluginFactory2::getClassInfo2), 7},
        {"setHostContext", slot_of(&IPluginFactory3::setHostContext), 9},
        {"getControllerClassId", slot_of(&IComponent::getControllerClassId), 5},
        {"activateBus", slot_of(&IComponent::activateBus), 10},
        {"IComponent::setState", slot_of(&IComponent::setState), 12},
        {"IComponent::getState", slot_of(&IComponent::getState), 13},
        {"setBusArrangements", slot_of(&IAudioProcessor::setBusArrangements), 3},
        {"setupProcessing", slot_of(&IAudioProcessor::setupProcessing), 7},
        {"process", slot_of(&IAudioProcessor::process), 9},
        {"getTailSamples", slot_of(&IAudioProcessor::getTailSamples), 10},
        {"getProcessContextRequirements",
         slot_of(&IProcessContextRequirements::getProcessContextRequirements), 3},
        {"setComponentState", slot_of(&IEditController::setComponentState), 5},
        {"setEditorState", slot_of(&IEditController::setEditorState), 6},
        {"getEditorState", slot_of(&IEditController::getEditorState), 7},
        {"setParamNormalized", slot_of(&IEditController::setParamNormalized), 15},
        {"createView", slot_of(&IEditController::createView), 17},
        {"restartComponent", slot_of(&IComponentHandler::restartComponent), 6},
        {"getMidiControllerAssignment", slot_of(&IMidiMapping::getMidiControllerAssignment), 3},
        {"getNoteExpressionValueByString",
         slot_of(&INoteExpressionController::getNoteExpressionValueByString), 6},
        {"getSelectedUnit", slot_of(&IUnitInfo::getSelectedUnit), 11},
        {"setUnitProgramData", slot_of(&IUnitInfo::setUnitProgramData), 14},
        {"setChannelContextInfos", slot_of(&IInfoListener::setChannelContextInfos), 3},
        {"getString", slot_of(&IAttributeList::getString), 8},
        {"getBinary", slot_of(&IAttributeList::getBinary), 10},
        {"IBStream::tell", slot_of(&IBStream::tell), 6},
        {"IHostApplication::createInstance", slot_of(&IHostApplication::createInstance), 4},
        {"isPlatformTypeSupported", slot_of(&IPlugView::isPlatformTypeSupported), 3},
        {"attached", slot_of(&IPlugView::attached), 4},
        {"removed", slot_of(&IPlugView::removed), 5},
        {"onWheel", slot_of(&IPlugView::onWheel), 6},
        {"onKeyDown", slot_of(&IPlugView::onKeyDown), 7},
        {"onKeyUp", slot_of(&IPlugView::onKeyUp), 8},
        {"getSize", slot_of(&IPlugView::getSize), 9},
        {"onSize", slot_of(&IPlugView::onSize), 10},
        {"onFocus", slot_of(&IPlugView::onFocus), 11},
        {"setFrame", slot_of(&IPlugView::setFrame), 12},
        {"canResize", slot_of(&IPlugView::canResize), 13},
        {"checkSizeConstraint", slot_of(&IPlugView::checkSizeConstraint), 14},
        {"setContentScaleFactor", slot_of(&IPlugViewContentScaleSupport::setContentScaleFactor), 3},
        {"resizeView", slot_of(&IPlugFrame::resizeView), 3},
        {"registerEventHandler", slot_of(&IRunLoop::registerEventHandler), 3},
        {"unregisterEventHandler", slot_of(&IRunLoop::unregisterEventHandler), 4},
        {"registerTimer", slot_of(&IRunLoop::registerTimer), 5},
        {"unregisterTimer", slot_of(&IRunLoop::unregisterTimer), 6},
        {"onFDIsSet", slot_of(&IEventHandler::onFDIsSet), 3},
        {"onTimer", slot_of(&ITimerHandler::onTimer), 3},
    };
    for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

// A host built with another compiler (MSVC on Windows) calls through the same vtables and reads
// the same records: the basic types have the interface's widths on every platform (Windows is
// LLP64, so no declaration may use `long`, and char16 must stay two bytes whatever wchar_t is),
// and no interface has a virtual destructor, which takes two slots with GCC and one with MSVC.
static_assert(sizeof(vst3::char16) == 2 && sizeof(vst3::TBool) == 1 && sizeof(vst3::int16) == 2 &&
              sizeof(vst3::int32) == 4 && sizeof(vst3::uint32) == 4 && sizeof(vst3::int64) == 8 &&
              sizeof(vst3::tresult) == 4 && sizeof(vst3::TUID) == 16 && sizeof(void*) == 8);
// Equal width is not enough: a distinct two-byte type would not accept u"" literals or char16_t
// pointers without a cast.
static_assert(std::is_same_v<vst3::char16, char16_t>);
#if defined(_WIN32)
static_assert(sizeof(long) == 4 && sizeof(wchar_t) == 2 && sizeof(vst3::char16) == sizeof(wchar_t));
#endif
// True only if no type in the list has a virtual destructor. Derived types inherit the property,
// so adding one to FUnknown would count against each interface built on it.
template <typename... Interfaces>
constexpr bool none_has_virtual_destructor = (!std::has_virtual_destructor_v<Interfaces> && ...);
// Checked while compiling, so a violation stops the build and not just a test. The list is kept by
// hand: a new interface has to be added here to be covered.
static_assert(none_has_virtual_destructor<
              vst3::FUnknown, vst3::IPluginBase, vst3::IPluginFactory, vst3::IPluginFactory2,
              vst3::IPluginFactory3, vst3::IComponent, vst3::IAudioProcessor,
              vst3::IProcessContextRequirements, vst3::IEditController, vst3::IComponentHandler,
              vst3::IMidiMapping, vst3::INoteExpressionController, vst3::IUnitInfo,
              vst3::IInfoListener, vst3::IAttributeList, vst3::IBStream, vst3::IHostApplication,
              vst3::IPlugView, vst3::IPlugViewContentScaleSupport, vst3::IPlugFrame, vst3::IRunLoop,
              vst3::IEventHandler, vst3::ITimerHandler>);

// Each build checks its own platform's column. The values are part of the binary interface, since
// a host compares the number a method returns with its own constants.
TEST(Constants, ResultCodesOfThisPlatform) {
    struct Case {
        const char* name;
        vst3::tresult value;
        std::uint32_t posix;
        std::uint32_t windows;  // COM's HRESULTs
    };
    // kResultOk and kResultTrue share the value 0, so a caller cannot tell them apart.
    // kResultFalse is 1 on both sides, which COM's SUCCEEDED would count as success, and the POSIX
    // errors 2 to 6 are positive too. Results must therefore be compared with the named constants,
    // not tested by sign.
    const Case cases[] = {
        {"kNoInterface", vst3::kNoInterface, 0xFFFFFFFF, 0x80004002},
        {"kResultOk", vst3::kResultOk, 0, 0},
        {"kResultTrue", vst3::kResultTrue, 0, 0},
        {"kResultFalse", vst3::kResultFalse, 1, 1},
        {"kInvalidArgument", vst3::kInvalidArgument, 2, 0x80070057},
        {"kNotImplemented", vst3::kNotImplemented, 3, 0x80004001},
        {"kInternalError", vst3::kInternalError, 4, 0x80004005},
        {"kNotInitialized", vst3::kNotInitialized, 5, 0x8000FFFF},
        {"kOutOfMemory", vst3::kOutOfMemory, 6, 0x8007000E},
    };
    for (const auto& c : cases) {
#if defined(_WIN32)
        // The cast compares bit patterns: `tresult` is negative for codes such as 0x80004002,
        // which do not fit in a signed 32-bit integer.
        EXPECT_EQ(static_cast<std::uint32_t>(c.value), c.windows) << c.name;
#else
        // The cast turns kNoInterface, -1 as a signed number, into the 0xFFFFFFFF of the table.
        EXPECT_EQ(static_cast<std::uint32_t>(c.value), c.posix) << c.name;
#endif
    }
}

TEST(Constants, ContextRequirementsOfAPlugInThatFollowsTheTransport) {
    using F = vst3::ProcessContextFlags;
    // 1244 is 1024 + 128 + 64 + 16 + 8 + 4, six bits for six flags. If two flags shared a bit, or
    // one moved to a bit outside this set, the combined mask would differ.
    EXPECT_EQ(F::kNeedProjectTimeMusic | F::kNeedBarPositionMusic | F::kNeedCycleMusic |
                  F::kNeedTempo | F::kNeedTimeSignature | F::kNeedTransportState,
              1244u);
}

}  // namespace
