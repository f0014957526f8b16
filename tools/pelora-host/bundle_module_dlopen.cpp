/*
 * Loads a module with dlopen and runs its entry function before asking for the factory. open()
 * fills a local BundleModule step by step, so an early return lets the destructor undo just the
 * steps already taken. The exit function runs only if the entry function succeeded, and the code
 * is closed last.
 */
#include "tools/pelora-host/bundle_module.hpp"

#include <dlfcn.h>
#include <sys/utsname.h>

#include "vst3/module_entry.hpp"

namespace pelora::host {
namespace {

// The entry points of this platform's modules. A macOS host hands bundleEntry the bundle's
// CFBundleRef; this host has none to give and passes null, which our module does not read.
#if defined(__APPLE__)
constexpr const char* ENTRY_NAME = vst3::kBundleEntryName;
constexpr const char* EXIT_NAME = vst3::kBundleExitName;
bool call_entry(vst3::ModuleEntryProc entry, void*) {
    return entry(nullptr);
}
#else
constexpr const char* ENTRY_NAME = vst3::kModuleEntryName;
constexpr const char* EXIT_NAME = vst3::kModuleExitName;
bool call_entry(vst3::ModuleEntryProc entry, void* handle) {
    return entry(handle);
}
#endif

}  // namespace

// On x86_64 Linux, /p/Foo.vst3/ has an empty filename, so its parent /p/Foo.vst3 is used and the
// result is /p/Foo.vst3/Contents/x86_64-linux/Foo.so.
std::filesystem::path BundleModule::code_in_bundle(const std::filesystem::path& bundle) {
    std::filesystem::path folder = bundle;
    if (folder.filename().empty()) folder = folder.parent_path();  // a trailing slash
#if defined(__APPLE__)
    // The executable CFBundleExecutable names; ours is the bundle's name.
    return folder / "Contents" / "MacOS" / folder.stem();
#else
    utsname machine{};
    uname(&machine);
    return folder / "Contents" / (std::string(machine.machine) + "-linux") /
           (folder.stem().string() + ".so");
#endif
}

std::optional<BundleModule> BundleModule::open(const std::filesystem::path& path,
                                               std::string& error) {
    BundleModule module;
    module.code_ = std::filesystem::is_directory(path) ? code_in_bundle(path) : path;
    // RTLD_LOCAL keeps the module's symbols from resolving references in objects loaded later.
    module.handle_ = dlopen(module.code_.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module.handle_ == nullptr) {
        error = dlerror();
        return std::nullopt;
    }
    auto entry = reinterpret_cast<vst3::ModuleEntryProc>(dlsym(module.handle_, ENTRY_NAME));
    // Looked up here only to refuse a module without it; exit_module finds it again at release.
    auto exit = dlsym(module.handle_, EXIT_NAME);
    module.get_factory_ =
        reinterpret_cast<vst3::GetFactoryProc>(dlsym(module.handle_, vst3::kGetFactoryName));
    if (entry == nullptr || exit == nullptr || module.get_factory_ == nullptr) {
        error = std::string("the module lacks ") + ENTRY_NAME + ", " + EXIT_NAME +
                " or GetPluginFactory";
        return std::nullopt;
    }
    if (!call_entry(entry, module.handle_)) {
        error = std::string(ENTRY_NAME) + " returned false";
        return std::nullopt;
    }
    // Set before take_factory, so that a null factory still leads to the exit call.
    module.entered_ = true;
    if (!module.take_factory(error)) return std::nullopt;
    // The move empties the local's handle, so its destructor does not close the module just
    // opened.
    return module;
}

void BundleModule::exit_module(void* handle) noexcept {
    if (auto exit = reinterpret_cast<vst3::ModuleExitProc>(dlsym(handle, EXIT_NAME))) exit();
}

void BundleModule::close_code(void* handle) noexcept {
    dlclose(handle);
}

}  // namespace pelora::host
