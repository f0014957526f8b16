// Force-included into ImGui's Win32 backend (built from ImGui's source). Its one use of the
// Desktop Window Manager is ImGui_ImplWin32_EnableAlphaCompositing, which the shell never calls;
// these stand-ins answer for it, so that the plug-in's DLL does not import dwmapi.dll (its
// imports are the system's core DLLs only). dwmapi.h comes first, so its declarations stay.
#pragma once

#include <windows.h>

#include <dwmapi.h>

inline HRESULT pelora_dwm_unavailable(...) {
    return E_NOTIMPL;
}
#define DwmIsCompositionEnabled(...) pelora_dwm_unavailable(__VA_ARGS__)
#define DwmGetColorizationColor(...) pelora_dwm_unavailable(__VA_ARGS__)
#define DwmEnableBlurBehindWindow(...) pelora_dwm_unavailable(__VA_ARGS__)
