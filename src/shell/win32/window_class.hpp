// The editor's window class, registered by this module (the plug-in's DLL) while any editor
// window exists. A class that a DLL registers outlives the DLL unless it is unregistered, and
// User32 may not be called from DllMain: so the class goes when its last window has gone, on the
// host's UI thread, never at unload. [ui-thread]; the count is guarded, since a host may run
// editors on more than one UI thread.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace pelora::shell::win32 {

/// This module's handle (the DLL's, not the host's), without taking a reference on it.
[[nodiscard]] HINSTANCE this_module() noexcept;

/// Registers the class with `procedure` for one more window, or counts one more user of it. The
/// class name, or null when the class cannot be registered (nothing is held then).
[[nodiscard]] const wchar_t* acquire_window_class(WNDPROC procedure) noexcept;

/// One user fewer; the last one unregisters the class. Call after its window is destroyed.
void release_window_class() noexcept;

}  // namespace pelora::shell::win32
