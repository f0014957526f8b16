#include "window_class.hpp"

#include <mutex>

namespace pelora::shell::win32 {
namespace {

// Versioned, so that two releases of the plug-in loaded side by side never meet in one class.
constexpr const wchar_t* CLASS_NAME = L"PeloraSendEditor-" PELORA_VERSION;

std::mutex class_mutex;
int class_users = 0;  // guarded by class_mutex

}  // namespace

HINSTANCE this_module() noexcept {
    HMODULE module = nullptr;
    // The address of a function of ours names this DLL; GetModuleHandle(NULL) would be the host.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&this_module), &module))
        return nullptr;
    return module;
}

const wchar_t* acquire_window_class(WNDPROC procedure) noexcept {
    const std::lock_guard<std::mutex> lock(class_mutex);
    if (class_users == 0) {
        WNDCLASSEXW description{};
        description.cbSize = sizeof description;
        // A private device context for each window's life: a GL pixel format is set on it once.
        description.style = CS_OWNDC;
        description.lpfnWndProc = procedure;
        description.hInstance = this_module();
        description.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        description.hbrBackground = nullptr;  // GL paints every pixel: no erase, no flicker
        description.lpszClassName = CLASS_NAME;
        // Left over from a registration that was never undone: same module, same procedure.
        if (description.hInstance == nullptr ||
            (RegisterClassExW(&description) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS))
            return nullptr;
    }
    ++class_users;
    return CLASS_NAME;
}

void release_window_class() noexcept {
    const std::lock_guard<std::mutex> lock(class_mutex);
    if (class_users == 0) return;
    if (--class_users == 0) UnregisterClassW(CLASS_NAME, this_module());
}

}  // namespace pelora::shell::win32
