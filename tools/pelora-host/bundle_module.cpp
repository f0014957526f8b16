#include "tools/pelora-host/bundle_module.hpp"

#include <dlfcn.h>
#include <sys/utsname.h>

#include "vst3/module_entry.hpp"

namespace pelora::host {

std::filesystem::path BundleModule::code_in_bundle(const std::filesystem::path& bundle) {
    utsname machine{};
    uname(&machine);
    std::filesystem::path folder = bundle;
    if (folder.filename().empty()) folder = folder.parent_path();  // a trailing slash
    return folder / "Contents" / (std::string(machine.machine) + "-linux") /
           (folder.stem().string() + ".so");
}

std::optional<BundleModule> BundleModule::open(const std::filesystem::path& path,
                                               std::string& error) {
    BundleModule module;
    module.code_ = std::filesystem::is_directory(path) ? code_in_bundle(path) : path;
    module.handle_ = dlopen(module.code_.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module.handle_ == nullptr) {
        error = dlerror();
        return std::nullopt;
    }
    auto entry =
        reinterpret_cast<vst3::ModuleEntryProc>(dlsym(module.handle_, vst3::kModuleEntryName));
    auto exit = dlsym(module.handle_, vst3::kModuleExitName);
    module.get_factory_ =
        reinterpret_cast<vst3::GetFactoryProc>(dlsym(module.handle_, vst3::kGetFactoryName));
    if (entry == nullptr || exit == nullptr || module.get_factory_ == nullptr) {
        error = "the module lacks ModuleEntry, ModuleExit or GetPluginFactory";
        return std::nullopt;
    }
    if (!entry(module.handle_)) {
        error = "ModuleEntry returned false";
        return std::nullopt;
    }
    module.entered_ = true;
    module.factory_ = Ref<vst3::IPluginFactory>::adopt(module.get_factory_());
    if (!module.factory_) {
        error = "GetPluginFactory returned null";
        return std::nullopt;
    }
    return module;
}

BundleModule::BundleModule(BundleModule&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      get_factory_(std::exchange(other.get_factory_, nullptr)),
      entered_(std::exchange(other.entered_, false)),
      factory_(std::move(other.factory_)),
      code_(std::move(other.code_)) {}

BundleModule::~BundleModule() {
    if (handle_ == nullptr) return;
    factory_.reset();
    if (!entered_) {
        dlclose(handle_);
        return;
    }
    if (auto exit = reinterpret_cast<vst3::ModuleExitProc>(dlsym(handle_, vst3::kModuleExitName)))
        exit();
    dlclose(handle_);
}

Ref<vst3::IPluginFactory> BundleModule::new_factory() const {
    return Ref<vst3::IPluginFactory>::adopt(get_factory_());
}

}  // namespace pelora::host
