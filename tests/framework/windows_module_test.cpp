// The DLL as Windows loads it: loading starts no Winsock (it may not be started inside the loader
// lock), each instance holds it only while its bridge thread runs, and the module loads and
// unloads again and again with instances made and released in between; its version resource, as
// Explorer and hosts read it, agrees with the factory and the project.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle_fixture.hpp"

namespace pelora::testing {
namespace {

// Whether Winsock is started in this process, without starting or stopping it: a socket is
// refused with WSANOTINITIALISED while nobody holds it.
bool winsock_started() {
    const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe == INVALID_SOCKET) return ::WSAGetLastError() != WSANOTINITIALISED;
    ::closesocket(probe);
    return true;
}

TEST(WindowsModule, LoadingStartsNoWinsockAndAnInstanceHoldsItWhileItLives) {
    ASSERT_NE(bundle().factory(), nullptr);
    ASSERT_EQ(bridge_threads_settled_at(0), 0u);
    EXPECT_FALSE(winsock_started()) << "loading the module started Winsock";
    {
        auto component = create_component();
        ASSERT_TRUE(component);
        ASSERT_EQ(bridge_threads_settled_at(1), 1u);
        EXPECT_TRUE(winsock_started());
    }
    ASSERT_EQ(bridge_threads_settled_at(0), 0u);
    EXPECT_FALSE(winsock_started()) << "the released instance left Winsock started";
}

TEST(WindowsModule, LoadsAndUnloadsAgainAndAgainWithInstancesInBetween) {
    for (int cycle = 0; cycle < 20; ++cycle) {
        std::string error;
        auto module = host::BundleModule::open(PELORA_BUNDLE_DIR, error);
        ASSERT_TRUE(module.has_value()) << "cycle " << cycle << ": " << error;
        void* object = nullptr;
        ASSERT_EQ(module->factory()->createInstance(PELORA_SEND_CID, vst3::IComponent::iid.data(),
                                                    &object),
                  vst3::kResultOk);
        auto component = Ref<vst3::IComponent>::adopt(static_cast<vst3::IComponent*>(object));
        EXPECT_EQ(component->initialize(nullptr), vst3::kResultOk);
        EXPECT_EQ(component->terminate(), vst3::kResultOk);
        component.reset();  // the bridge thread is joined before the module goes
    }
    EXPECT_EQ(bridge_threads_settled_at(0), 0u);
    EXPECT_FALSE(winsock_started());
}

std::wstring wide(std::string_view text) {
    return std::wstring(text.begin(), text.end());  // ASCII
}

TEST(WindowsModule, VersionResourceNamesTheProductAndTheProjectsVersion) {
    const std::wstring dll = bundle().code_path().wstring();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "the DLL has no version resource";
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(dll.c_str(), 0, size, block.data()));

    auto string_value = [&block](const wchar_t* name) -> std::wstring {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!::VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0)
            return L"(none)";
        return static_cast<const wchar_t*>(value);
    };
    vst3::PClassInfo2 info{};
    ASSERT_EQ(bundle().new_factory().query<vst3::IPluginFactory2>()->getClassInfo2(0, &info),
              vst3::kResultOk);
    EXPECT_EQ(string_value(L"FileVersion"), wide(info.version));
    EXPECT_EQ(string_value(L"ProductVersion"), wide(PELORA_PROJECT_VERSION));
    EXPECT_EQ(string_value(L"CompanyName"), L"Pelora");
    EXPECT_EQ(string_value(L"ProductName"), L"Pelora Send");
    EXPECT_NE(string_value(L"FileDescription"), L"(none)");

    void* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", &fixed, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* numbers = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    const std::string version = std::to_string(HIWORD(numbers->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(numbers->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(numbers->dwFileVersionLS));
    EXPECT_EQ(version, PELORA_PROJECT_VERSION);
    EXPECT_EQ(numbers->dwProductVersionMS, numbers->dwFileVersionMS);
    EXPECT_EQ(numbers->dwFileType, static_cast<DWORD>(VFT_DLL));
}

}  // namespace
}  // namespace pelora::testing
