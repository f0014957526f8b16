// What loading a bundle does alike on every platform; the loading itself is the platform's
// (bundle_module_dlopen.cpp on Linux and macOS, bundle_module_windows.cpp).
#include "tools/pelora-host/bundle_module.hpp"

#include <utility>

namespace pelora::host {

BundleModule::BundleModule(BundleModule&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      get_factory_(std::exchange(other.get_factory_, nullptr)),
      entered_(std::exchange(other.entered_, false)),
      factory_(std::move(other.factory_)),
      code_(std::move(other.code_)) {}

BundleModule::~BundleModule() {
    if (handle_ == nullptr) return;
    factory_.reset();
    if (entered_) exit_module(handle_);
    close_code(handle_);
}

bool BundleModule::take_factory(std::string& error) {
    factory_ = Ref<vst3::IPluginFactory>::adopt(get_factory_());
    if (!factory_) error = "GetPluginFactory returned null";
    return static_cast<bool>(factory_);
}

Ref<vst3::IPluginFactory> BundleModule::new_factory() const {
    return Ref<vst3::IPluginFactory>::adopt(get_factory_());
}

}  // namespace pelora::host
