// The built bundle, loaded once per test executable with dlopen as a host loads it, and the
// helpers every test of the binary interface needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bridge_threads.hpp"
#include "tools/pelora-host/bundle_module.hpp"
#include "tools/pelora-host/vst3_ref.hpp"
#include "vst3/component.hpp"
#include "vst3/plugin_factory.hpp"

namespace pelora::testing {

using host::Ref;

/// The class identifier: the 16 bytes of the text, without its terminator.
inline constexpr char PELORA_SEND_CID[] = "PeloraStereoSend";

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
