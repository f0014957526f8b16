// Loading a VST3 bundle as a host does. Linux: the shared object inside the bundle opened with
// dlopen, ModuleEntry called with its handle, then GetPluginFactory; on release the factory is
// released, ModuleExit called and the object closed (bundle_module_dlopen.cpp). macOS: the same
// with Contents/MacOS/NAME, bundleEntry and bundleExit. Windows (bundle_module_windows.cpp): the
// DLL loaded with LoadLibrary, InitDll and ExitDll in the places of ModuleEntry and ModuleExit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/pelora-host/vst3_ref.hpp"
#include "vst3/plugin_factory.hpp"

namespace pelora::host {

class BundleModule {
  public:
    /// The bundle (a NAME.vst3 folder, whose code is Contents/<arch>-linux/NAME.so,
    /// Contents/MacOS/NAME on macOS or Contents/x86_64-win/NAME.vst3 on Windows) or the code file
    /// given directly. On failure, nullopt and the reason in `error`.
    [[nodiscard]] static std::optional<BundleModule> open(const std::filesystem::path& path,
                                                          std::string& error);
    ~BundleModule();
    BundleModule(BundleModule&& other) noexcept;
    BundleModule& operator=(BundleModule&&) = delete;
    BundleModule(const BundleModule&) = delete;
    BundleModule& operator=(const BundleModule&) = delete;

    [[nodiscard]] vst3::IPluginFactory* factory() const noexcept { return factory_.get(); }
    /// A further factory from GetPluginFactory, for the caller to own.
    [[nodiscard]] Ref<vst3::IPluginFactory> new_factory() const;
    /// The shared object's path.
    [[nodiscard]] const std::filesystem::path& code_path() const noexcept { return code_; }

    /// The shared object a host loads for a bundle folder.
    [[nodiscard]] static std::filesystem::path code_in_bundle(const std::filesystem::path& bundle);

  private:
    BundleModule() = default;
    // What open() does last: the factory GetPluginFactory gives, or false with the reason.
    [[nodiscard]] bool take_factory(std::string& error);
    // The platform's part of the release: ModuleExit (ExitDll), and closing the code file.
    static void exit_module(void* handle) noexcept;
    static void close_code(void* handle) noexcept;
    void* handle_ = nullptr;
    vst3::GetFactoryProc get_factory_ = nullptr;
    bool entered_ = false;  // ModuleEntry (InitDll) succeeded: ModuleExit (ExitDll) is owed
    Ref<vst3::IPluginFactory> factory_;
    std::filesystem::path code_;
};

}  // namespace pelora::host
