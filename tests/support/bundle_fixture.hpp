// The built bundle, loaded once per test executable with dlopen as a host loads it, and the
// helpers every test of the binary interface needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "bridge_threads.hpp"
#include "tools/pelora-host/bundle_module.hpp"
#include "tools/pelora-host/vst3_ref.hpp"
#include "vst3/component.hpp"
#include "vst3/plugin_factory.hpp"

namespace pelora::testing {

using host::Ref;

/// The class identifier: the four words of "PeloraStereoSend" in this platform's layout (the
/// text's own 16 bytes on Linux and macOS, the GUID byte order on Windows).
inline constexpr vst3::Uid PELORA_SEND_UID =
    vst3::Uid::from_words(0x50656C6F, 0x72615374, 0x6572656F, 0x53656E64);
inline const char* const PELORA_SEND_CID = PELORA_SEND_UID.data();
/// Its text form, the same on every platform.
inline constexpr std::string_view PELORA_SEND_CID_TEXT = "50656C6F726153746572656F53656E64";

inline host::BundleModule& bundle() {
    static std::unique_ptr<host::BundleModule> module = [] {
        std::string error;
        auto opened = host::BundleModule::open(PELORA_BUNDLE_DIR, error);
        if (!opened) ADD_FAILURE() << "cannot load the bundle: " << error;
        return opened ? std::make_unique<host::BundleModule>(std::move(*opened)) : nullptr;
    }();
    return *module;
}

/// A new component from the bundle's factory, as a host creates one.
inline Ref<vst3::IComponent> create_component() {
    void* object = nullptr;
    const vst3::tresult result =
        bundle().factory()->createInstance(PELORA_SEND_CID, vst3::IComponent::iid.data(), &object);
    EXPECT_EQ(result, vst3::kResultOk);
    return Ref<vst3::IComponent>::adopt(static_cast<vst3::IComponent*>(object));
}

}  // namespace pelora::testing
