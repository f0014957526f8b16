// The window's input: X events read from its own connection become ImGui input, and frames run
// for them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <imgui.h>

#include <cfloat>
#include <utility>

#include "shell/editor_window.hpp"
#include "shell/x11/editor_window_native.hpp"

namespace pelora::shell {

// Drains the whole queue before drawing, so a hundred motion events cost one frame with the last
// position. XNextEvent would block on an empty queue, hence the XPending test before each call.
void EditorWindow::process_events() {
    Display* display = native_->display;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle_event(&event);
    }
    if (input_pending_) run_frame();
}

namespace {

/// ImGui 1.86 reads the keyboard as a table of keys down: X key codes index it directly.
void map_keys(ImGuiIO& io, Display* display) {
    // The letters are here for shortcuts such as copy and paste; typed text reaches ImGui
    // separately, as characters.
    const std::pair<ImGuiKey, KeySym> keys[] = {
        {ImGuiKey_Tab, XK_Tab},
        {ImGuiKey_LeftArrow, XK_Left},
        {ImGuiKey_RightArrow, XK_Right},
        {ImGuiKey_UpArrow, XK_Up},
        {ImGuiKey_DownArrow, XK_Down},
        {ImGuiKey_PageUp, XK_Page_Up},
        {ImGuiKey_PageDown, XK_Page_Down},
        {ImGuiKey_Home, XK_Home},
        {ImGuiKey_End, XK_End},
        {ImGuiKey_Insert, XK_Insert},
        {ImGuiKey_Delete, XK_Delete},
        {ImGuiKey_Backspace, XK_BackSpace},
        {ImGuiKey_Space, XK_space},
        {ImGuiKey_Enter, XK_Return},
        {ImGuiKey_Escape, XK_Escape},
        {ImGuiKey_KeyPadEnter, XK_KP_Enter},
        {ImGuiKey_A, XK_a},
        {ImGuiKey_C, XK_c},
        {ImGuiKey_V, XK_v},
        {ImGuiKey_X, XK_x},
        {ImGuiKey_Y, XK_y},
        {ImGuiKey_Z, XK_z},
    };
    // XKeysymToKeycode gives 0 for a symbol that no key carries. X key codes start at 8, so slot 0
    // of KeysDown stays false and such a key is simply never seen as down.
    for (const auto& [key, sym] : keys) io.KeyMap[key] = XKeysymToKeycode(display, sym);
}

}  // namespace

// `button` is ImGui's index: 0 left, 1 right, 2 middle. With press, release and press in one
// batch, a frame runs before the second and the third change, so both clicks register.
void EditorWindow::apply_mouse_button(int button, bool down) {
    const auto index = static_cast<std::size_t>(button);
    // A press and its release read in one batch would cancel out in a table of buttons
    // down: the frame in between lets the toolkit see both.
    if (button_changed_[index]) run_frame();
    toolkit::Context::Current current(gui_);
    ImGui::GetIO().MouseDown[index] = down;
    button_changed_[index] = true;
    input_pending_ = true;
}

// `raw` must point to an XEvent. Most cases only store state in ImGui's IO and set input_pending_,
// leaving the frame to process_events; a repeated button change is what runs one from in here.
void EditorWindow::handle_event(const void* raw) {
    const XEvent& event = *static_cast<const XEvent*>(raw);
    const float scale = gui_.scale();
    // X reports pixels and ImGui is laid out in points: at scale 1.5, pixel 300 becomes point 200.
    // Context keeps its scale above zero, so the division holds.
    auto points = [scale](int x, int y) {
        return ImVec2(static_cast<float>(x) / scale, static_cast<float>(y) / scale);
    };
    switch (event.type) {
        case MotionNotify: {
            toolkit::Context::Current current(gui_);
            ImGui::GetIO().MousePos = points(event.xmotion.x, event.xmotion.y);
            input_pending_ = true;
            break;
        }
        case EnterNotify:
        case LeaveNotify: {
            toolkit::Context::Current current(gui_);
            // -FLT_MAX is ImGui's mark for no mouse, so nothing stays hovered once the pointer has
            // left.
            ImGui::GetIO().MousePos = event.type == EnterNotify
                                          ? points(event.xcrossing.x, event.xcrossing.y)
                                          : ImVec2(-FLT_MAX, -FLT_MAX);
            input_pending_ = true;
            break;
        }
        case ButtonPress:
        case ButtonRelease: {
            const bool down = event.type == ButtonPress;
            {
                // This scope ends before apply_mouse_button, so a frame run there does not start
                // inside this context switch.
                toolkit::Context::Current current(gui_);
                ImGui::GetIO().MousePos = points(event.xbutton.x, event.xbutton.y);
            }
            switch (event.xbutton.button) {
                case Button1:
                    apply_mouse_button(0, down);
                    break;
                // X numbers the middle button 2 and the right one 3, while ImGui has right as 1
                // and middle as 2.
                case Button2:
                    apply_mouse_button(2, down);
                    break;
                case Button3:
                    apply_mouse_button(1, down);
                    break;
                case Button4:
                case Button5:
                    // A wheel notch arrives as a press and a release; counting the press alone
                    // gives one step per notch. Steps add up, so three notches up in one batch
                    // scroll by 3.
                    if (down) {
                        toolkit::Context::Current current(gui_);
                        ImGui::GetIO().MouseWheel += event.xbutton.button == Button4 ? 1.0f : -1.0f;
                        input_pending_ = true;
                    }
                    break;
                default:
                    break;
            }
            break;
        }
        case KeyPress:
        case KeyRelease: {
            toolkit::Context::Current current(gui_);
            ImGuiIO& io = ImGui::GetIO();
            // ImGui starts KeyMap at -1, so the table is filled on the first key event.
            if (io.KeyMap[ImGuiKey_Tab] <= 0) map_keys(io, native_->display);
            const bool down = event.type == KeyPress;
            if (event.xkey.keycode < 512) io.KeysDown[event.xkey.keycode] = down;
            const unsigned state = event.xkey.state;
            io.KeyShift = (state & ShiftMask) != 0;
            io.KeyCtrl = (state & ControlMask) != 0;
            io.KeyAlt = (state & Mod1Mask) != 0;
            io.KeySuper = (state & Mod4Mask) != 0;
            if (down) {
                char text[8] = {};
                // XLookupString wants a non-const event, and this one is const.
                XKeyEvent key = event.xkey;
                const int length = XLookupString(&key, text, sizeof text - 1, nullptr, nullptr);
                // Only printable ASCII becomes text: "a" (0x61) passes, while Enter (0x0D), Escape
                // (0x1B) and Ctrl+A (0x01) act through KeysDown alone.
                if (length == 1 && static_cast<unsigned char>(text[0]) >= 0x20 &&
                    static_cast<unsigned char>(text[0]) < 0x7F)
                    io.AddInputCharacter(static_cast<unsigned char>(text[0]));
            }
            input_pending_ = true;
            break;
        }
        case FocusIn:
        case FocusOut: {
            toolkit::Context::Current current(gui_);
            ImGui::GetIO().AddFocusEvent(event.type == FocusIn);
            input_pending_ = true;
            break;
        }
        case Expose:
            // `count` tells how many Expose events still follow, so a series of 2, 1, 0 asks for
            // one repaint.
            if (event.xexpose.count == 0) input_pending_ = must_paint_ = true;
            break;
        case DestroyNotify:
            if (event.xdestroywindow.window == native_->window) native_->destroyed = true;
            break;
        case ConfigureNotify:
            // A move also sends ConfigureNotify; only a new size, kept in pixels, needs painting.
            if (event.xconfigure.width != size_.width || event.xconfigure.height != size_.height) {
                size_ = {event.xconfigure.width, event.xconfigure.height};
                input_pending_ = must_paint_ = true;
            }
            break;
        default:
            break;
    }
}

}  // namespace pelora::shell
