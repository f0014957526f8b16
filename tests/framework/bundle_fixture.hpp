// The built bundle, loaded once per test executable with dlopen as a host loads it, and the
// helpers every test of the binary interface needs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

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

/// Threads of this process, which tells whether an instance's bridge thread runs.
/// The bridge threads of this process, by the name each gives itself as it starts. Counting every
/// thread would also count the runtimes' own (ThreadSanitizer starts one on first use).
inline std::size_t thread_count() {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "Pelora Send") ++count;
    }
    return count;
}

/// The bridge thread count once it has settled at `expected` (a joined thread leaves /proc a moment
/// after the join returns), or the last count seen within two seconds.
inline std::size_t thread_count_settled_at(std::size_t expected) {
    std::size_t count = thread_count();
    for (int i = 0; i < 200 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = thread_count();
    }
    return count;
}

}  // namespace pelora::testing
