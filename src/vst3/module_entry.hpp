// The C entry points a module exports, as a host finds them by name.
#pragma once

#include "vst3/plugin_factory.hpp"

namespace vst3 {

inline constexpr const char* kGetFactoryName = "GetPluginFactory";
inline constexpr const char* kModuleEntryName = "ModuleEntry";  // Linux: bool (void* dl handle)
inline constexpr const char* kModuleExitName = "ModuleExit";    // Linux: bool ()
inline constexpr const char* kBundleEntryName = "bundleEntry";  // macOS: bool (CFBundleRef)
inline constexpr const char* kBundleExitName = "bundleExit";    // macOS: bool ()
inline constexpr const char* kInitDllName = "InitDll";          // Windows, optional: bool ()
inline constexpr const char* kExitDllName = "ExitDll";          // Windows, optional: bool ()

using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();
using InitDllProc = bool (*)();
using ExitDllProc = bool (*)();

}  // namespace vst3
