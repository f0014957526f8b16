// The built module as a file: its place in the bundle, its exported symbols and libraries, and
// its entry points called as hosts call them.
#include "vst3/module_entry.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "tools/pelora-host/bundle_module.hpp"

namespace {

// Inspects the built shared object from outside, with two paths fixed at compile time as the
// common input. The symbol and library checks run nm and readelf through one pipe helper and
// compare the text they print, while the last test loads the object into this process and calls it
// through resolved pointers. No test depends on another's result.
const std::filesystem::path BUNDLE = PELORA_BUNDLE_DIR;
const std::filesystem::path CODE = BUNDLE / "Contents" / "x86_64-linux" / "Pelora Send.so";

// Collects standard output alone and drops the exit status. A pipe that cannot be opened gives an
// empty string, just as a silent command does.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        pclose(pipe);
    }
    return output;
}

std::set<std::string> words_of_lines(const std::string& text) {
    std::set<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // On a last line without a newline `end` is npos, and substr cuts the huge count down to
        // the rest of the text, so "a\n\nb" gives {a, b}.
        const std::string line = text.substr(start, end - start);
        if (!line.empty()) words.insert(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return words;
}

TEST(Bundle, CodeSitsWhereLinuxHostsLookForIt) {
    EXPECT_TRUE(std::filesystem::is_regular_file(CODE)) << CODE;
    EXPECT_EQ(pelora::host::BundleModule::code_in_bundle(BUNDLE), CODE);
}

TEST(Bundle, ExportsExactlyTheEntryPoints) {
    const auto exported =
        words_of_lines(run("nm -D --defined-only --format=just-symbols '" + CODE.string() + "'"));
    const std::set<std::string> expected = {"GetPluginFactory", "ModuleEntry", "ModuleExit"};
    EXPECT_EQ(exported, expected);
}

#if !defined(PELORA_SANITIZED)
TEST(Bundle, CarriesItsOwnCppRuntime) {
    const std::string needed = run("readelf -d '" + CODE.string() + "' | grep NEEDED");
    EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libgcc_s"), std::string::npos) << needed;
    // This positive match also fails when readelf printed nothing, which the two absence checks
    // above would accept.
    EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
}
#endif

TEST(Bundle, EntryPointsAnswerAsHostsCallThem) {
    // Resolving every symbol at once proves nothing is left undefined.
    void* handle = dlopen(CODE.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<vst3::ModuleEntryProc>(dlsym(handle, "ModuleEntry"));
    auto exit = reinterpret_cast<vst3::ModuleExitProc>(dlsym(handle, "ModuleExit"));
    auto get_factory = reinterpret_cast<vst3::GetFactoryProc>(dlsym(handle, "GetPluginFactory"));
    ASSERT_TRUE(entry && exit && get_factory);
    for (int round = 0; round < 2; ++round) {  // hosts may enter and leave more than once
        EXPECT_TRUE(entry(handle));
        vst3::IPluginFactory* first = get_factory();
        vst3::IPluginFactory* second = get_factory();
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, second);
        // Zero on the first release shows that the caller held the only reference to each factory.
        EXPECT_EQ(first->release(), 0u);
        EXPECT_EQ(second->release(), 0u);
        EXPECT_TRUE(exit());
    }
    EXPECT_EQ(dlclose(handle), 0);
}

}  // namespace
