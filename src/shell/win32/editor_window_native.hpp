// The Win32 and WGL handles behind one EditorWindow, shared by its source files.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>

#include "shell/editor_window.hpp"

namespace pelora::shell {

/// One message as the window procedure received it.
struct WindowMessage {
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

struct EditorWindow::Native {
    static constexpr UINT_PTR REPAINT_TIMER = 1;  // the id of the window's one timer

    HWND window = nullptr;
    HDC dc = nullptr;  // the window's own (CS_OWNDC): valid for the window's life
    HGLRC context = nullptr;
    bool class_held = false;
    bool platform_started = false;  // ImGui's Win32 backend, for this window's toolkit context
    bool renderer_started = false;  // ImGui's OpenGL 3 backend, in this window's GL context
    std::optional<POINT> mouse;     // the pointer in client pixels, while it is over the window
    // The answer to the message being handled; DefWindowProcW answers when there is none.
    std::optional<LRESULT> reply;

    Native() = default;
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    /// Deletes the GL context and destroys the window, then lets go of the window class.
    ~Native();

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept;

    /// Shuts ImGui's backends down (in the GL context, with the toolkit context current) and
    /// deletes the GL context: from the destructor, or at WM_DESTROY when the host destroyed
    /// its window first, while the device context is still valid.
    void stop_drawing(EditorWindow& owner) noexcept;

    /// Draws the picture on screen into `target` (WM_PRINTCLIENT, as PrintWindow asks): GL
    /// windows otherwise print black, so screenshot and thumbnail tools would see nothing.
    void print(EditorWindow& owner, HDC target);

    /// Arms the repaint timer for the next frame that is due, or stops it when none is.
    void arm_timer(std::optional<Clock::time_point> due) noexcept;
};

/// This window's GL context current for a scope; whatever was current before (the host may
/// draw with GL on the same thread) is current again after it.
class GlCurrent {
  public:
    explicit GlCurrent(const EditorWindow::Native& native) noexcept;
    ~GlCurrent();
    GlCurrent(const GlCurrent&) = delete;
    GlCurrent& operator=(const GlCurrent&) = delete;

    /// Whether this window's context is current (it cannot be once the window is gone).
    [[nodiscard]] bool ok() const noexcept { return ok_; }

  private:
    HDC previous_dc_;
    HGLRC previous_context_;
    bool ok_;
    bool switched_;
};

}  // namespace pelora::shell
