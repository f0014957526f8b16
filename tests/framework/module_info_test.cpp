// The bundle's Contents/Resources/moduleinfo.json, which hosts read to list the plug-in without
// loading it, against what the loaded module's factory answers: a host must see the same class
// either way, and the version everywhere is the project's. Also the document as this platform's
// own code writes it, which is how a build on the target machine itself makes the file.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "bundle_fixture.hpp"
#include "framework/module_info.hpp"
#include "instance/pelora_send_descriptor.hpp"

namespace pelora::testing {
namespace {

using namespace vst3;
using Json = nlohmann::json;

// Problems are recorded as non-fatal failures, because the ASSERT macros return without a value
// and cannot be used in a function that returns one.
Json read_module_info() {
    std::ifstream file(std::string(PELORA_BUNDLE_DIR) + "/Contents/Resources/moduleinfo.json",
                       std::ios::binary);
    if (!file) {
        ADD_FAILURE() << "the bundle has no Contents/Resources/moduleinfo.json";
        return Json::object();
    }
    std::stringstream text;
    text << file.rdbuf();
    // Strict JSON: hosts' parsers differ, and strict is what every one of them reads.
    Json document = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error gives a discarded value instead of a throw. That value
    // is not an object either, so a caller's is_object() check stops there.
    EXPECT_FALSE(document.is_discarded()) << "moduleinfo.json is not strict JSON";
    return document;
}

// Collecting the names into a set makes the comparison independent of their order in the file,
// while a missing key and an extra one both still show.
std::set<std::string> keys(const Json& object) {
    std::set<std::string> out;
    for (const auto& [key, value] : object.items()) out.insert(key);
    return out;
}

// Each unit is narrowed to one byte, which is valid UTF-8 only below 0x80. A letter such as U+00E9
// would become the lone byte E9 and need real encoding here.
std::string utf8(const char16* text) {
    std::string out;
    for (; *text != 0; ++text) out += static_cast<char>(*text);  // our texts are ASCII
    return out;
}

// Hosts' parsers refuse a key they do not know and need every one they do.
TEST(ModuleInfo, HasExactlyTheKeysHostsRead) {
    const Json info = read_module_info();
    ASSERT_TRUE(info.is_object());
    // The parentheses around the set keep the commas of its initialiser from being read as
    // separate macro arguments.
    EXPECT_EQ(keys(info), (std::set<std::string>{"Name", "Version", "Factory Info", "Classes"}));
    EXPECT_EQ(keys(info["Factory Info"]),
              (std::set<std::string>{"Vendor", "URL", "E-Mail", "Flags"}));
    EXPECT_EQ(
        keys(info["Factory Info"]["Flags"]),
        (std::set<std::string>{"Unicode", "Classes Discardable", "Component Non Discardable"}));
    // An empty array would pass this test, as the loop then checks nothing; the comparison with
    // countClasses() in the next test covers the number of entries.
    ASSERT_TRUE(info["Classes"].is_array());
    for (const Json& entry : info["Classes"])
        EXPECT_EQ(keys(entry), (std::set<std::string>{"CID", "Category", "Name", "Vendor",
                                                      "Version", "SDKVersion", "Sub Categories",
                                                      "Class Flags", "Cardinality", "Snapshots"}));
}

TEST(ModuleInfo, EqualsTheLoadedFactorysAnswers) {
    const Json info = read_module_info();
    auto factory3 = bundle().new_factory().query<IPluginFactory3>();
    ASSERT_TRUE(factory3);

    PFactoryInfo factory_info{};
    ASSERT_EQ(factory3->getFactoryInfo(&factory_info), kResultOk);
    const Json& from_file = info["Factory Info"];
    // The char array is turned into a JSON string for the comparison, so the file must hold a
    // string with equal contents; a value of another type fails.
    EXPECT_EQ(from_file["Vendor"], factory_info.vendor);
    EXPECT_EQ(from_file["URL"], factory_info.url);
    EXPECT_EQ(from_file["E-Mail"], factory_info.email);
    const Json& flags = from_file["Flags"];
    // The masked bit is reduced to a bool because the file must hold true or false: JSON's 1 does
    // not equal true.
    EXPECT_EQ(flags["Unicode"], (factory_info.flags & PFactoryInfo::kUnicode) != 0);
    EXPECT_EQ(flags["Classes Discardable"],
              (factory_info.flags & PFactoryInfo::kClassesDiscardable) != 0);
    EXPECT_EQ(flags["Component Non Discardable"],
              (factory_info.flags & PFactoryInfo::kComponentNonDiscardable) != 0);

    // Fatal, because the loop indexes the file's array by the factory's count and needs both to be
    // the same length.
    ASSERT_EQ(info["Classes"].size(), static_cast<std::size_t>(factory3->countClasses()));
    for (int32 index = 0; index < factory3->countClasses(); ++index) {
        // Entries are matched by position, so the file must list its classes in the order of the
        // factory's indices.
        const Json& entry = info["Classes"][static_cast<std::size_t>(index)];
        PClassInfo2 info2{};
        PClassInfoW info_w{};
        ASSERT_EQ(factory3->getClassInfo2(index, &info2), kResultOk);
        ASSERT_EQ(factory3->getClassInfoUnicode(index, &info_w), kResultOk);
        // Compared as text, which is the same on every platform, unlike the bytes in cid; one file
        // can therefore match each platform's module.
        EXPECT_EQ(entry["CID"], Uid::text_of(info2.cid).data());
        EXPECT_EQ(entry["Category"], info2.category);
        EXPECT_EQ(entry["Name"], info2.name);
        // The same entry is held against the narrow and the UTF-16 answer, which ties those two to
        // each other as well.
        EXPECT_EQ(entry["Name"], utf8(info_w.name));
        EXPECT_EQ(entry["Vendor"], info2.vendor);
        EXPECT_EQ(entry["Vendor"], utf8(info_w.vendor));
        EXPECT_EQ(entry["Version"], info2.version);
        EXPECT_EQ(entry["Version"], utf8(info_w.version));
        EXPECT_EQ(entry["SDKVersion"], info2.sdkVersion);
        // The file lists the subcategories as separate words and the factory gives one text, so
        // "Fx", "Network" and "Stereo" become "Fx|Network|Stereo". Their order therefore counts.
        std::string joined;
        for (const Json& word : entry["Sub Categories"]) {
            // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict in the inlined
            // insert behind a `"|" + string` temporary.
            if (!joined.empty()) joined += '|';
            joined += word.get<std::string>();
        }
        EXPECT_EQ(joined, info2.subCategories);
        EXPECT_EQ(entry["Class Flags"], info2.classFlags);
        EXPECT_EQ(entry["Cardinality"], info2.cardinality);
        // The key must be there and hold an empty array; null would not be equal.
        EXPECT_EQ(entry["Snapshots"], Json::array());
    }
}

TEST(ModuleInfo, TheVersionIsTheProjectsInTheFileAndTheFactory) {
    const Json info = read_module_info();
    PClassInfo2 info2{};
    ASSERT_EQ(bundle().new_factory().query<IPluginFactory3>()->getClassInfo2(0, &info2), kResultOk);
    // The std::string makes this a comparison of contents; an array against a string literal would
    // compare two addresses.
    EXPECT_EQ(info2.version, std::string(PELORA_PROJECT_VERSION));
    EXPECT_EQ(info["Version"], PELORA_PROJECT_VERSION);
    EXPECT_EQ(info["Classes"][0]["Version"], PELORA_PROJECT_VERSION);
    EXPECT_EQ(info["Classes"][0]["CID"], PELORA_SEND_CID_TEXT);
}

// A build on Windows itself writes the file with Windows' code, where the class identifier's
// bytes have the GUID layout (a cross build writes it on the build machine): what this
// platform's code writes must be the bundle's file, naming the class the factory answers.
TEST(ModuleInfo, TheDocumentThisPlatformWritesIsTheBundlesAndNamesTheFactorysClass) {
    const Json written = Json::parse(framework::module_info_json(PELORA_SEND), nullptr, false);
    ASSERT_FALSE(written.is_discarded());
    EXPECT_EQ(written, read_module_info());
    PClassInfo2 info2{};
    ASSERT_EQ(bundle().new_factory().query<IPluginFactory3>()->getClassInfo2(0, &info2), kResultOk);
    EXPECT_EQ(written["Classes"][0]["CID"], std::string(Uid::text_of(info2.cid).data()));
    EXPECT_EQ(written["Classes"][0]["CID"], PELORA_SEND_CID_TEXT);
}

}  // namespace
}  // namespace pelora::testing
