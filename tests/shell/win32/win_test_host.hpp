// A small Windows host for the editor's tests: a top-level window for the editor to embed into,
// a message loop to run for a while, clicks as the mouse messages a click brings, screenshots
// through PrintWindow (a GL child window's pixels do not reach the screen's under Wine), PNG
// files of them, and the counts a leak check needs. [ui-thread]: the thread that made the host.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "png_file.hpp"

namespace pelora::testing_host {

class WinTestHost {
  public:
    /// A shown top-level window whose client area has this size. ok() tells whether it exists.
    WinTestHost(int width, int height);
    ~WinTestHost();
    WinTestHost(const WinTestHost&) = delete;
    WinTestHost& operator=(const WinTestHost&) = delete;

    [[nodiscard]] bool ok() const noexcept { return window_ != nullptr; }
    [[nodiscard]] HWND parent() const noexcept { return window_; }
    [[nodiscard]] void* parent_handle() const noexcept { return window_; }

    /// Windows the plug-in created inside ours.
    [[nodiscard]] std::vector<HWND> children() const;

    /// Gives the parent window a client area of this size, as a host fitting its window to
    /// the view's size does.
    void resize(int width, int height) const;

    /// Destroys the parent window (and with it every child), as a host closing its window does.
    void destroy_parent();

    /// Dispatches this thread's messages until `done()` or the time is up; whether done() held.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const;
    void run_for(std::chrono::milliseconds duration) const {
        (void)run_until([] { return false; }, duration);
    }

    /// Posts what a left click at (x, y) of the parent's client area brings to the child window
    /// there: the pointer's move, the press and the release, to be dispatched by run_*.
    void click(int x, int y) const;

    /// A left click at (x, y) of the parent's client area through the system's input queue
    /// (SetCursorPos, SendInput), as a user's mouse makes it: the window under the pointer gets
    /// it. Whether the system took the input.
    [[nodiscard]] bool click_as_user(int x, int y) const;

    /// The pixels of the child window at the parent's client origin, row by row from the top.
    [[nodiscard]] std::vector<Rgb> capture(int& width, int& height) const;

    /// What the user sees of the editor: the parent's client area, with the child window's
    /// pixels where it covers it and the parent's black elsewhere.
    [[nodiscard]] std::vector<Rgb> capture_visible(int& width, int& height) const;

    /// Writes the capture (or the visible area's) as an 8-bit RGB PNG.
    [[nodiscard]] bool save_png(const std::string& path, bool visible = false) const;

  private:
    HWND window_ = nullptr;
};

/// How many of these pixels are within `tolerance` of the colour in each channel.
[[nodiscard]] std::size_t count_near(const std::vector<Rgb>& pixels, Rgb colour, int tolerance);

/// Window-system and kernel objects of this process: what a leak of windows, device contexts,
/// GL contexts or timers shows in.
struct ProcessObjects {
    DWORD user = 0;
    DWORD gdi = 0;
    DWORD handles = 0;
};
[[nodiscard]] ProcessObjects process_objects();

/// The working set of this process in KiB.
[[nodiscard]] std::size_t working_set_kib();

}  // namespace pelora::testing_host
