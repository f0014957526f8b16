// The window procedure: messages for the editor's window become toolkit input (through ImGui's
// Win32 backend) and frames; paints, resizes, the repaint timer and the window's end are
// handled here too. Nothing thrown may cross into the host's message loop.
#include "shell/editor_window.hpp"

#include "editor_window_native.hpp"

#include <windowsx.h>

#include <optional>
#include <utility>

#include <imgui.h>

// Declared by the backend's header only inside #if 0, to keep <windows.h> out of it.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message,
                                                             WPARAM wparam, LPARAM lparam);

namespace pelora::shell {
namespace {

constexpr std::chrono::milliseconds TIMER_SLACK{5};

bool is_mouse_message(UINT message) {
    return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST;
}

}  // namespace

LRESULT CALLBACK EditorWindow::Native::procedure(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam) noexcept {
    auto* owner = reinterpret_cast<EditorWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    try {
        Native& native = *owner->native_;
        // Handling a message can send another one (SetCapture sends WM_CAPTURECHANGED): each
        // keeps its own answer.
        const std::optional<LRESULT> outer = std::exchange(native.reply, std::nullopt);
        const WindowMessage received{window, message, wparam, lparam};
        owner->handle_event(&received);
        const std::optional<LRESULT> answer = std::exchange(native.reply, outer);
        if (answer) return *answer;
    } catch (...) {
        // The editor's state is as the last whole frame left it; the message gets the default.
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void EditorWindow::handle_event(const void* raw) {
    const WindowMessage& m = *static_cast<const WindowMessage*>(raw);
    Native& native = *native_;
    if (native.platform_started) {
        // The backend keeps its state in the toolkit context: this window's must be current.
        toolkit::Context::Current current(gui_);
        const LRESULT answer =
            ImGui_ImplWin32_WndProcHandler(m.window, m.message, m.wparam, m.lparam);
        if (m.message == WM_SETCURSOR && answer != 0) native.reply = TRUE;
    }
    switch (m.message) {
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:  // the position is on the screen; the pointer stays where it was
            input_pending_ = true;
            break;
        case WM_MOUSELEAVE:
            native.mouse.reset();
            input_pending_ = true;
            break;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            input_pending_ = true;
            break;
        case WM_PAINT: {
            PAINTSTRUCT paint_info;
            BeginPaint(m.window, &paint_info);  // validates the region: no WM_PAINT storm
            EndPaint(m.window, &paint_info);
            input_pending_ = must_paint_ = true;
            native.reply = 0;
            break;
        }
        case WM_PRINTCLIENT:
            if ((m.lparam & PRF_CLIENT) != 0) native.print(*this, reinterpret_cast<HDC>(m.wparam));
            native.reply = 0;
            break;
        case WM_ERASEBKGND:
            native.reply = 1;  // GL paints every pixel
            break;
        case WM_SIZE:
            if (LOWORD(m.lparam) > 0 && HIWORD(m.lparam) > 0 &&
                (LOWORD(m.lparam) != size_.width || HIWORD(m.lparam) != size_.height)) {
                size_ = {LOWORD(m.lparam), HIWORD(m.lparam)};
                input_pending_ = must_paint_ = true;
            }
            break;
        case WM_TIMER:
            if (m.wparam != Native::REPAINT_TIMER) break;
            run_due_frame(TIMER_SLACK);
            // A tick that came early re-arms for the rest of the wait.
            native.arm_timer(next_due_);
            native.reply = 0;
            break;
        case WM_DESTROY:
            // The host destroyed its window (and ours with it) before removing the view: the
            // GL objects go now, while the device context is still valid.
            KillTimer(m.window, Native::REPAINT_TIMER);
            native.stop_drawing(*this);
            break;
        case WM_NCDESTROY:
            SetWindowLongPtrW(m.window, GWLP_USERDATA, 0);
            native.window = nullptr;
            native.dc = nullptr;  // a class DC goes with its window
            return;
        default:
            if (is_mouse_message(m.message)) {
                // Client coordinates, also while the button holds the capture outside.
                native.mouse = POINT{GET_X_LPARAM(m.lparam), GET_Y_LPARAM(m.lparam)};
                input_pending_ = true;
            }
            break;
    }
    // One frame for each message: a press and its release never fall into one frame.
    if (input_pending_) run_frame();
}

}  // namespace pelora::shell
