// The module's exports: the only symbols a host sees.
//
// Linux hosts call ModuleEntry with the module's dlopen handle before GetPluginFactory and
// ModuleExit before dlclose; macOS hosts call bundleEntry/bundleExit around the same, Windows
// hosts InitDll/ExitDll (optional there). Each pair may be called more than once. There is
// nothing module-wide to set up: every factory and every instance owns what it uses (each
// bridge thread its hold on Winsock), so the entries only answer true.
#include "module/pelora_send_factory.hpp"

#if defined(_WIN32)
#include <windows.h>

#define PELORA_EXPORT extern "C"  // exports.def names the exports
#else
#define PELORA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

/// [ui-thread] A new factory on every call, with one reference for the caller.
PELORA_EXPORT vst3::IPluginFactory* GetPluginFactory() {
    return pelora::create_plugin_factory();
}

#if defined(_WIN32)
PELORA_EXPORT bool InitDll() {
    return true;
}
PELORA_EXPORT bool ExitDll() {
    return true;
}

/// Runs inside the loader lock, where starting threads or Winsock, loading libraries or making
/// windows can deadlock the host: it does nothing at all.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#elif defined(__APPLE__)
struct __CFBundle;
PELORA_EXPORT bool bundleEntry(__CFBundle*) {
    return true;
}
PELORA_EXPORT bool bundleExit() {
    return true;
}
#else
PELORA_EXPORT bool ModuleEntry(void*) {
    return true;
}
PELORA_EXPORT bool ModuleExit() {
    return true;
}
#endif
