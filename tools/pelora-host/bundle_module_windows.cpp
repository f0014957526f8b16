// Loading a VST3 bundle as a Windows host does: the DLL inside the bundle loaded with
// LoadLibrary, InitDll called when the module exports it, then GetPluginFactory; on release the
// factory is released, ExitDll called (when InitDll was) and the DLL freed.
#include <windows.h>

#include "tools/pelora-host/bundle_module.hpp"
#include "vst3/module_entry.hpp"

namespace pelora::host {
namespace {

HMODULE module_of(void* handle) noexcept {
    return static_cast<HMODULE>(handle);
}

// A function the module exports, as the type the caller names (void (*)() converts from and to
// every function pointer type without a cast warning).
template <typename Function>
Function exported(void* handle, const char* name) noexcept {
    const FARPROC address = ::GetProcAddress(module_of(handle), name);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

}  // namespace

std::filesystem::path BundleModule::code_in_bundle(const std::filesystem::path& bundle) {
    std::filesystem::path folder = bundle;
    if (folder.filename().empty()) folder = folder.parent_path();  // a trailing separator
    return folder / "Contents" / "x86_64-win" / (folder.stem().string() + ".vst3");
}

std::optional<BundleModule> BundleModule::open(const std::filesystem::path& path,
                                               std::string& error) {
    BundleModule module;
    module.code_ = std::filesystem::is_directory(path) ? code_in_bundle(path) : path;
    module.handle_ = ::LoadLibraryW(module.code_.wstring().c_str());
    if (module.handle_ == nullptr) {
        error = "LoadLibrary failed with error " + std::to_string(::GetLastError());
        return std::nullopt;
    }
    module.get_factory_ = exported<vst3::GetFactoryProc>(module.handle_, vst3::kGetFactoryName);
    if (module.get_factory_ == nullptr) {
        error = "the module lacks GetPluginFactory";
        return std::nullopt;
    }
    if (auto init = exported<vst3::InitDllProc>(module.handle_, vst3::kInitDllName)) {
        if (!init()) {
            error = "InitDll returned false";
            return std::nullopt;
        }
        module.entered_ = true;
    }
    if (!module.take_factory(error)) return std::nullopt;
    return module;
}

void BundleModule::exit_module(void* handle) noexcept {
    if (auto exit = exported<vst3::ExitDllProc>(handle, vst3::kExitDllName)) exit();
}

void BundleModule::close_code(void* handle) noexcept {
    ::FreeLibrary(module_of(handle));
}

}  // namespace pelora::host
