// The factory as a host sees it through the bundle's GetPluginFactory: every answer of its
// information calls, its interfaces, and instance creation with good and bad identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "bundle_fixture.hpp"
#include "vst3/audio_processor.hpp"

namespace pelora::testing {
namespace {

using namespace vst3;

// Copies the text up to its first zero unit, so that EXPECT_EQ compares contents. Two bare char16
// pointers would be compared by address, and EXPECT_STREQ has no form for them.
std::u16string u16(const char16* text) {
    return text;
}

TEST(FactoryInfo, VendorUrlEmptyEmailAndUnicodeFlag) {
    PFactoryInfo info;
    // With every byte non-zero, the empty email below passes only if the call itself writes a
    // terminator there. A zeroed struct would hide a field that was never filled.
    std::memset(&info, 0x7F, sizeof info);  // whatever the host's memory held
    ASSERT_EQ(bundle().factory()->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Pelora");
    EXPECT_STREQ(info.url, "https://pelora.audio");
    EXPECT_STREQ(info.email, "");
    // The whole flag word is compared, so another bit set beside the Unicode flag fails too.
    EXPECT_EQ(info.flags, 16);
    EXPECT_EQ(bundle().factory()->countClasses(), 1);
}

TEST(FactoryInfo, ClassInfoInAllThreeForms) {
    auto factory3 = bundle().new_factory().query<IPluginFactory3>();
    PClassInfo info{};
    PClassInfo2 info2{};
    PClassInfoW info_w{};
    // The plain form comes from the bundle's shared factory and the other two from a new one, so
    // separate factory objects are also held to the same answers.
    ASSERT_EQ(bundle().factory()->getClassInfo(0, &info), kResultOk);
    ASSERT_EQ(factory3->getClassInfo2(0, &info2), kResultOk);
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &info_w), kResultOk);

    // A class identifier is 16 raw bytes without a terminator, hence memcmp and not a string
    // comparison.
    EXPECT_EQ(std::memcmp(info.cid, PELORA_SEND_CID, 16), 0);
    EXPECT_EQ(info.cardinality, 2147483647);
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_STREQ(info.name, "Pelora Send");

    EXPECT_EQ(std::memcmp(info2.cid, PELORA_SEND_CID, 16), 0);
    EXPECT_EQ(info2.cardinality, 2147483647);
    EXPECT_STREQ(info2.category, "Audio Module Class");
    EXPECT_STREQ(info2.name, "Pelora Send");
    EXPECT_EQ(info2.classFlags, 2u);
    EXPECT_STREQ(info2.subCategories, "Fx|Network|Stereo");
    EXPECT_STREQ(info2.vendor, "Pelora");
    EXPECT_STREQ(info2.version, "0.1.0");
    EXPECT_STREQ(info2.sdkVersion, "VST 3.6.14");

    EXPECT_EQ(std::memcmp(info_w.cid, PELORA_SEND_CID, 16), 0);
    EXPECT_EQ(info_w.cardinality, 2147483647);
    // Category and subcategories are narrow text even in the Unicode form; name, vendor and the
    // two versions are UTF-16 and go through u16().
    EXPECT_STREQ(info_w.category, "Audio Module Class");
    EXPECT_EQ(u16(info_w.name), u"Pelora Send");
    EXPECT_EQ(info_w.classFlags, 2u);
    EXPECT_STREQ(info_w.subCategories, "Fx|Network|Stereo");
    EXPECT_EQ(u16(info_w.vendor), u"Pelora");
    EXPECT_EQ(u16(info_w.version), u"0.1.0");
    EXPECT_EQ(u16(info_w.sdkVersion), u"VST 3.6.14");
}

// Hosts print and store a class identifier in its text form (on Windows read as a GUID): every
// platform's host must see the same text for the same plug-in, from every form of class info.
TEST(FactoryInfo, ClassIdReadsAsTheSameTextOnEveryPlatform) {
    auto factory3 = bundle().new_factory().query<IPluginFactory3>();
    PClassInfo info{};
    PClassInfo2 info2{};
    PClassInfoW info_w{};
    ASSERT_EQ(factory3->getClassInfo(0, &info), kResultOk);
    ASSERT_EQ(factory3->getClassInfo2(0, &info2), kResultOk);
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &info_w), kResultOk);
    // All three identifiers are held against one constant with no platform branch, so a byte order
    // that differs between platforms or between forms shows up here.
    for (const char* cid : {info.cid, info2.cid, info_w.cid})
        EXPECT_EQ(std::string_view(Uid::text_of(cid).data()), PELORA_SEND_CID_TEXT);
        // The bytes in memory, as a host's debugger shows them: the GUID layout on Windows only.
#if defined(_WIN32)
    const char* in_memory = "6F6C6550617274536572656F53656E64";
#else
    // The Windows text above has the first four bytes reversed (50656C6F becomes 6F6C6550) and the
    // next two pairs swapped (7261 becomes 6172, 5374 becomes 7453); the last eight bytes are the
    // same in both.
    const char* in_memory = "50656C6F726153746572656F53656E64";
#endif
    EXPECT_EQ(std::string_view(Uid::text_in(false, info.cid).data()), in_memory);
}

TEST(FactoryInfo, OtherIndicesAndNullDestinationsAreInvalidArguments) {
    auto factory3 = bundle().new_factory().query<IPluginFactory3>();
    PClassInfo info{};
    PClassInfo2 info2{};
    PClassInfoW info_w{};
    // Index 1 is the first past the single class, -1 needs a lower bound check of its own, and the
    // largest int32 would overflow in a check that adds one to it.
    for (const int32 index : {1, -1, 2147483647}) {
        EXPECT_EQ(factory3->getClassInfo(index, &info), kInvalidArgument) << index;
        EXPECT_EQ(factory3->getClassInfo2(index, &info2), kInvalidArgument) << index;
        EXPECT_EQ(factory3->getClassInfoUnicode(index, &info_w), kInvalidArgument) << index;
    }
    EXPECT_EQ(factory3->getFactoryInfo(nullptr), kInvalidArgument);
    EXPECT_EQ(factory3->getClassInfo(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory3->getClassInfo2(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory3->getClassInfoUnicode(0, nullptr), kInvalidArgument);
    // A null host context is accepted, unlike the null destinations above, which leave the call
    // nowhere to write.
    EXPECT_EQ(factory3->setHostContext(nullptr), kResultOk);
}

TEST(FactoryObject, AnswersItsFourInterfacesAndNothingElse) {
    IPluginFactory* factory = bundle().factory();
    for (const Uid& iid :
         {FUnknown::iid, IPluginFactory::iid, IPluginFactory2::iid, IPluginFactory3::iid}) {
        void* answer = nullptr;
        ASSERT_EQ(factory->queryInterface(iid.data(), &answer), kResultOk);
        // Each interface must be answered with the very same address, which is also what lets the
        // next line treat the untyped pointer as an FUnknown.
        EXPECT_EQ(answer, factory);
        // A successful query adds a reference. Without this release the shared factory's count
        // would grow by four in this test.
        static_cast<FUnknown*>(answer)->release();
    }
    // Pointing the variable at itself gives it a non-null start, so the null check below proves
    // that the failed query cleared it.
    void* answer = &answer;
    EXPECT_EQ(factory->queryInterface(IComponent::iid.data(), &answer), kNoInterface);
    EXPECT_EQ(answer, nullptr);
}

TEST(FactoryObject, EachCallGivesANewFactoryWithItsOwnCount) {
    auto a = bundle().new_factory();
    auto b = bundle().new_factory();
    EXPECT_NE(a.get(), b.get());
    // A new factory starts with one reference, so addRef reports 2 and release 1. If the two
    // objects shared a count, it would already stand at 2 and this call would report 3.
    EXPECT_EQ(a->addRef(), 2u);
    EXPECT_EQ(a->release(), 1u);
    EXPECT_EQ(b->addRef(), 2u);
    EXPECT_EQ(b->release(), 1u);
}

TEST(CreateInstance, NullArgumentsAreRefused) {
    void* object = nullptr;
    IPluginFactory* factory = bundle().factory();
    // One argument is null at a time and the others are valid, so each refusal can only come from
    // that null.
    EXPECT_EQ(factory->createInstance(nullptr, IComponent::iid.data(), &object), kInvalidArgument);
    EXPECT_EQ(factory->createInstance(PELORA_SEND_CID, IComponent::iid.data(), nullptr),
              kInvalidArgument);
}

TEST(CreateInstance, AClassIdWrongInAnyOneByteConstructsNothing) {
    // Threads are counted relative to this baseline, so the test does not depend on what is
    // already running in the process.
    const std::size_t threads = bridge_threads();
    for (std::size_t byte = 0; byte < 16; ++byte) {
        char cid[16];
        std::memcpy(cid, PELORA_SEND_CID, 16);
        // Flipping a single bit guarantees a different byte: 0x50 becomes 0x70. The other fifteen
        // stay correct, so a comparison that skips this position would accept the identifier.
        cid[byte] = static_cast<char>(cid[byte] ^ 0x20);
        void* object = &object;
        EXPECT_EQ(bundle().factory()->createInstance(cid, IComponent::iid.data(), &object),
                  kInvalidArgument)
            << "byte " << byte;
        EXPECT_EQ(object, nullptr) << "byte " << byte;
        // Counted at once and inside the loop, so a failure names the byte whose identifier got as
        // far as building an instance.
        EXPECT_EQ(bridge_threads(), threads) << "a bridge thread started for byte " << byte;
    }
}

// The class identifier is right here, so the refusal comes from the interface query. The reference
// held during creation must then be dropped, or the instance and its thread would outlive the
// call.
TEST(CreateInstance, AnInterfaceTheComponentLacksTearsTheInstanceDownAgain) {
    const std::size_t threads = bridge_threads();
    void* object = &object;
    EXPECT_EQ(
        bundle().factory()->createInstance(PELORA_SEND_CID, IPluginFactory::iid.data(), &object),
        kNoInterface);
    EXPECT_EQ(object, nullptr);
    // A thread may take a moment to disappear after its instance is gone, so this waits for the
    // expected count where the test above reads it directly.
    EXPECT_EQ(bridge_threads_settled_at(threads), threads);
}

TEST(CreateInstance, EachInstanceRunsItsBridgeThreadUntilItsLastReference) {
    const std::size_t threads = bridge_threads();
    {
        auto first = create_component();
        auto second = create_component();
        ASSERT_TRUE(first && second);
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(bridge_threads_settled_at(threads + 2), threads + 2);
        // A reference held through another interface keeps the instance alive.
        auto processor = first.query<IAudioProcessor>();
        // Only the component reference goes; the processor reference still belongs to the same
        // object, so the count must stay at two above the baseline.
        first.reset();
        EXPECT_EQ(bridge_threads_settled_at(threads + 2), threads + 2);
        void* via_processor = nullptr;
        EXPECT_EQ(processor->queryInterface(IComponent::iid.data(), &via_processor), kResultOk);
        // Balances the reference added by the query. Left out, the first instance would survive
        // the scope and the last check would find one thread too many.
        static_cast<FUnknown*>(via_processor)->release();
    }
    // Leaving the scope released the processor reference and the second component, so both bridge
    // threads must have ended.
    EXPECT_EQ(bridge_threads_settled_at(threads), threads);
}

}  // namespace
}  // namespace pelora::testing
