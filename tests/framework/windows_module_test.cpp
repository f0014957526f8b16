// The DLL as Windows loads it: loading starts no Winsock (it may not be started inside the loader
// lock), each instance holds it only while its bridge thread runs, and the module loads and
// unloads again and again with instances made and released in between.
#include <winsock2.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pelora::testing
