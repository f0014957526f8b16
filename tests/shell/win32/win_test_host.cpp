/*
 * Puts a child window made by other code into a plain Win32 parent and watches it from outside.
 * The state is window_, which is null when creation failed and again after destroy_parent(). Both
 * kinds of click only queue input, so the thread has to run run_until() or run_for() before the
 * child reacts. A capture looks the child up afresh through children(), draws it into a memory
 * bitmap and hands the pixels to save_png() or the caller. The process counts are plain totals, so
 * a leak shows as a difference between two readings.
 */
#include "win_test_host.hpp"

#include <psapi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace pelora::testing_host {
namespace {

constexpr const wchar_t* HOST_CLASS = L"PeloraWinTestHost";

// The black brush paints what no child covers, which is why capture_visible() can fill that area
// with black without reading it. Returns zero on failure.
ATOM register_host_class() {
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    description.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    description.lpszClassName = HOST_CLASS;
    return RegisterClassExW(&description);
}

}  // namespace

WinTestHost::WinTestHost(int width, int height) {
    // Registered once per process, since a second registration under the same name would fail. A
    // failed first attempt is remembered too, and every later host then stays without a window.
    static const ATOM host_class = register_host_class();
    if (host_class == 0) return;
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // AdjustWindowRect grows the client rectangle outwards, so left and top turn negative. With
    // borders of 8 and a caption side of 31, {0, 0, 360, 240} becomes {-8, -31, 368, 248}, and the
    // window is created 376 by 279.
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, style, FALSE);
    window_ = CreateWindowExW(0, HOST_CLASS, L"Pelora test host", style, 0, 0,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) return;
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    run_for(std::chrono::milliseconds(50));
}

WinTestHost::~WinTestHost() {
    destroy_parent();
}

// Direct children only, topmost first in the stacking order. capture() and click() rely on that
// order when windows overlap.
std::vector<HWND> WinTestHost::children() const {
    std::vector<HWND> found;
    if (window_ == nullptr) return found;
    for (HWND child = GetWindow(window_, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        found.push_back(child);
    return found;
}

void WinTestHost::resize(int width, int height) const {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, style, FALSE);
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WinTestHost::destroy_parent() {
    if (window_ == nullptr) return;
    DestroyWindow(window_);
    // Cleared so that a second call, such as the destructor's, does nothing. The short run
    // afterwards dispatches messages still queued for the thread.
    window_ = nullptr;
    run_for(std::chrono::milliseconds(10));
}

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of zero. The queue is drained completely between two tests, so slow handlers can stretch the
// wait beyond the limit.
bool WinTestHost::run_until(const std::function<bool()>& done,
                            std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Wakes for the next message (the editor's timer among them) or after a short while.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

void WinTestHost::click(int x, int y) const {
    // The child under the point, also where it reaches beyond the parent's client area.
    for (HWND child : children()) {
        POINT point{x, y};
        // Mouse messages carry coordinates relative to the receiving window. For a child at (20,
        // 10), a click at (50, 40) becomes (30, 30).
        MapWindowPoints(window_, child, &point, 1);
        RECT client{};
        GetClientRect(child, &client);
        if (PtInRect(&client, point) == FALSE) continue;
        const LPARAM at = MAKELPARAM(point.x, point.y);
        PostMessageW(child, WM_MOUSEMOVE, 0, at);
        PostMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(child, WM_LBUTTONUP, 0, at);
        return;
    }
}

bool WinTestHost::click_as_user(int x, int y) const {
    POINT point{x, y};
    if (ClientToScreen(window_, &point) == FALSE || SetCursorPos(point.x, point.y) == FALSE)
        return false;
    INPUT events[3] = {};
    for (INPUT& event : events) event.type = INPUT_MOUSE;
    // A small move first, so that the window under the pointer hears of it before the press.
    events[0].mi.dwFlags = MOUSEEVENTF_MOVE;
    // Without MOUSEEVENTF_ABSOLUTE this is an offset, so zero leaves the pointer where
    // SetCursorPos put it.
    events[0].mi.dx = 0;
    events[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    events[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    return SendInput(3, events, sizeof(INPUT)) == 3;
}

std::vector<Rgb> WinTestHost::capture(int& width, int& height) const {
    // Both sizes stay zero whenever no pixels come back, so callers can test either.
    width = height = 0;
    std::vector<Rgb> pixels;
    const std::vector<HWND> windows = children();
    if (windows.empty()) return pixels;
    HWND child = windows.front();
    RECT client{};
    GetClientRect(child, &client);
    width = client.right;
    height = client.bottom;

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // top-down rows
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        if (PrintWindow(child, memory, PW_CLIENTONLY) != FALSE) {
            // GDI may batch its drawing, so it has to finish before the bitmap's memory is read
            // directly.
            GdiFlush();
            // Each pixel takes four bytes: blue, green, red and one unused. Rows of 32-bit pixels
            // need no padding, so pixel 2 starts at byte 8 and its red is byte 10.
            const auto* bgrx = static_cast<const std::uint8_t*>(bits);
            const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
            pixels.reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                pixels.push_back({bgrx[4 * i + 2], bgrx[4 * i + 1], bgrx[4 * i]});
        }
        // A bitmap cannot be deleted while selected into a device context. The pixels are copied
        // by now, as bits dies with the bitmap.
        SelectObject(memory, previous);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (pixels.empty()) width = height = 0;
    return pixels;
}

std::vector<Rgb> WinTestHost::capture_visible(int& width, int& height) const {
    int child_width = 0;
    int child_height = 0;
    const std::vector<Rgb> child = capture(child_width, child_height);
    RECT client{};
    GetClientRect(window_, &client);
    width = client.right;
    height = client.bottom;
    std::vector<Rgb> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                            Rgb{0, 0, 0});
    // Only the overlap is copied, and each side uses its own row length. With a parent 360 wide
    // and a child 400 wide, pixel (5, 2) moves from index 805 to 725. After a failed capture the
    // child's size is zero and the picture stays black.
    for (int y = 0; y < std::min(height, child_height); ++y)
        for (int x = 0; x < std::min(width, child_width); ++x)
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] =
                child[static_cast<std::size_t>(y) * static_cast<std::size_t>(child_width) +
                      static_cast<std::size_t>(x)];
    return pixels;
}

bool WinTestHost::save_png(const std::string& path, bool visible) const {
    int width = 0;
    int height = 0;
    const std::vector<Rgb> pixels =
        visible ? capture_visible(width, height) : capture(width, height);
    return !pixels.empty() && write_png(path, pixels, width, height);
}

// The tolerance is inclusive: with 8, a channel value of 100 accepts 92 to 108.
std::size_t count_near(const std::vector<Rgb>& pixels, Rgb colour, int tolerance) {
    std::size_t matching = 0;
    for (const Rgb& p : pixels)
        if (std::abs(p.r - colour.r) <= tolerance && std::abs(p.g - colour.g) <= tolerance &&
            std::abs(p.b - colour.b) <= tolerance)
            ++matching;
    return matching;
}

// ---- Counts -----------------------------------------------------------------------------------
ProcessObjects process_objects() {
    ProcessObjects objects;
    HANDLE self = GetCurrentProcess();
    objects.user = GetGuiResources(self, GR_USEROBJECTS);
    objects.gdi = GetGuiResources(self, GR_GDIOBJECTS);
    GetProcessHandleCount(self, &objects.handles);
    return objects;
}

std::size_t working_set_kib() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // Zero stands for a failed query, not for an empty working set.
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == FALSE) return 0;
    return counters.WorkingSetSize / 1024;
}

}  // namespace pelora::testing_host
