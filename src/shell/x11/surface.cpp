// The editor's surface on X11: a child of the host's window with a GLX context. Each window
// opens its own connection to the X server, so that plug-in windows never share Xlib state with
// the host or with each other; the host's loop watches the connection's descriptor, and X events
// read from it are reported to the window as they come.
#include "shell/surface.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <imgui.h>

#include "shell/x11/x_error_trap.hpp"

namespace pelora::shell {

// Sizes here are in pixels, so set_size() hands its numbers to X unchanged and backing_scale() has
// no factor to report.
const PlatformFacts THIS_PLATFORM{"X11EmbedWindowID", SizeUnit::pixels, "#version 130"};

namespace {

// An event type missing from this mask never reaches report(). StructureNotifyMask brings both
// ConfigureNotify and DestroyNotify; wheel notches need no mask of their own, since X sends them
// as button events.
constexpr long EVENT_MASK = ExposureMask | StructureNotifyMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;

// Null when no config matches. glXChooseFBConfig sorts the best match first, hence the first
// entry.
GLXFBConfig choose_config(Display* display) {
    // Name and value pairs, ended by None. No alpha, depth or stencil size is asked for.
    const int attributes[] = {GLX_X_RENDERABLE,
                              True,
                              GLX_DRAWABLE_TYPE,
                              GLX_WINDOW_BIT,
                              GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,
                              GLX_RED_SIZE,
                              8,
                              GLX_GREEN_SIZE,
                              8,
                              GLX_BLUE_SIZE,
                              8,
                              GLX_DOUBLEBUFFER,
                              True,
                              None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (configs == nullptr) return nullptr;
    GLXFBConfig chosen = count > 0 ? configs[0] : nullptr;
    // Frees only the array; the config handle taken from it stays valid.
    XFree(configs);
    return chosen;
}

/// Frames must never wait for the display's refresh on the host's UI thread.
void disable_vsync(Display* display, Window window) {
    using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);
    // A non-null pointer proves nothing here: glXGetProcAddress may return a stub for a function
    // the driver lacks. The extension string below decides.
    auto swap_interval = reinterpret_cast<SwapIntervalExt>(
        glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (swap_interval != nullptr && extensions != nullptr &&
        std::string_view(extensions).find("GLX_EXT_swap_control") != std::string_view::npos)
        swap_interval(display, window, 0);
}

void set_xembed_info(Display* display, Window window) {
    const Atom xembed_info = XInternAtom(display, "_XEMBED_INFO", False);
    // Xlib takes format 32 data as an array of longs, even where a long has 64 bits; an array of
    // 32-bit integers would be read wrongly there.
    const unsigned long info[2] = {0, 1};  // protocol version 0, XEMBED_MAPPED
    XChangeProperty(display, window, xembed_info, xembed_info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
}

/// The toolkit reads the keyboard as a table of keys down: X key codes index it directly.
void map_keys(ImGuiIO& io, Display* display) {
    // The letters are here for editing shortcuts such as Ctrl+C; typed text travels separately, as
    // the character that report() fills in.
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
    // A keysym that no key produces gives 0, an index no key event uses, since X key codes run
    // from 8 to 255.
    for (const auto& [key, sym] : keys) io.KeyMap[key] = XKeysymToKeycode(display, sym);
}

InputEvent::Point point_at(int x, int y) {
    return {static_cast<float>(x), static_cast<float>(y)};
}

// One X connection with its window and GL context. create() builds them, start() attaches the
// client, and from then on read_events() drains the connection and report() turns each X event
// into a call on that client. Drawing goes between make_current() and restore_current(). The
// destructor also cleans up after a create() that stopped halfway, so each handle is stored in its
// member as soon as it exists.
class XSurface final : public Surface {
  public:
    [[nodiscard]] bool create(Window parent, PixelSize size);
    ~XSurface() override;

    bool start(const toolkit::Context& gui, SurfaceClient& client) override;
    void show() override {}  // mapped at creation; events are read by the embedder's loop
    void detach() noexcept override { client_ = nullptr; }

    bool make_current() noexcept override;
    void restore_current() noexcept override;
    bool drawable() const noexcept override { return !destroyed_; }
    PixelSize pixels() const noexcept override { return size_; }
    void swap() override {
        glXSwapBuffers(display_, window_);
        XFlush(display_);
    }
    bool defer_paint() override { return false; }

    void begin_frame() override {}

    PixelSize size() const noexcept override { return size_; }
    bool set_size(PixelSize size) override;
    std::optional<float> backing_scale() const noexcept override { return std::nullopt; }

    int event_fd() const noexcept override { return ConnectionNumber(display_); }
    void read_events() override;
    void arm_timer(std::optional<Clock::time_point>) noexcept override {}
    std::uintptr_t native_handle() const noexcept override { return window_; }

  private:
    void report(const XEvent& event);

    Display* display_ = nullptr;
    Window window_ = 0;
    Colormap colormap_ = 0;
    GLXContext context_ = nullptr;
    PixelSize size_;
    // Not owned. Null before start() and after detach(); report() then still tracks size and
    // destruction but tells nobody.
    SurfaceClient* client_ = nullptr;
    bool destroyed_ = false;  // the window is gone with its parent: nothing is drawn into it
    // What was current before make_current(), put back by restore_current().
    int current_depth_ = 0;
    // These three hold meaningful values only while current_depth_ is above 0.
    Display* previous_display_ = nullptr;
    GLXDrawable previous_drawable_ = 0;
    GLXContext previous_context_ = nullptr;
};

bool XSurface::create(Window parent, PixelSize size) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    // Comes before the first request that can fail: Xlib's default error handler ends the process,
    // which here is the host.
    trap_errors_of(display_);

    int glx_major = 0;
    int glx_minor = 0;
    // Framebuffer configs need GLX 1.3. Version 1.4 gives 14 and passes; 1.2 gives 12 and is
    // refused.
    if (!glXQueryVersion(display_, &glx_major, &glx_minor) || glx_major * 10 + glx_minor < 13)
        return false;
    GLXFBConfig config = choose_config(display_);
    if (config == nullptr) return false;
    XVisualInfo* visual = glXGetVisualFromFBConfig(display_, config);
    if (visual == nullptr) return false;

    colormap_ =
        XCreateColormap(display_, RootWindow(display_, visual->screen), visual->visual, AllocNone);
    // The chosen visual may differ from the parent's. Without a colormap and border pixel of its
    // own the window would inherit the parent's, and X answers such a mismatch with BadMatch.
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap_;
    attributes.event_mask = EVENT_MASK;
    attributes.border_pixel = 0;
    size_ = size;
    window_ = XCreateWindow(display_, parent, 0, 0, static_cast<unsigned>(size.width),
                            static_cast<unsigned>(size.height), 0, visual->depth, InputOutput,
                            visual->visual, CWColormap | CWEventMask | CWBorderPixel, &attributes);
    XFree(visual);
    if (errors_of(display_) != 0) {  // most often: the parent is no window
        // XCreateWindow returns an id before the server has accepted the request. Clearing it
        // keeps the destructor from destroying a window that never existed.
        window_ = 0;
        return false;
    }
    set_xembed_info(display_, window_);
    context_ = glXCreateNewContext(display_, config, GLX_RGBA_TYPE, nullptr, True);
    if (context_ == nullptr || errors_of(display_) != 0) return false;
    XMapWindow(display_, window_);
    return errors_of(display_) == 0;
}

// The trap is released last because the closing calls can still raise errors: if the parent took
// the window with it, XDestroyWindow names an id that is gone. XSync brings such errors in while
// the trap is in place.
XSurface::~XSurface() {
    if (display_ == nullptr) return;
    if (context_ != nullptr) glXDestroyContext(display_, context_);
    if (window_ != 0) XDestroyWindow(display_, window_);
    if (colormap_ != 0) XFreeColormap(display_, colormap_);
    XSync(display_, False);
    XCloseDisplay(display_);
    release_error_trap(display_);
}

// Needs a successful create(). The swap interval is set with our context current, and the key map
// is written to the IO of `gui`, so that context is made current first.
bool XSurface::start(const toolkit::Context& gui, SurfaceClient& client) {
    client_ = &client;
    if (!make_current()) return false;
    disable_vsync(display_, window_);
    restore_current();
    toolkit::Context::Current current(gui);
    map_keys(ImGui::GetIO(), display_);
    return true;
}

// Calls nest, and each needs its restore_current(). Only the outermost saves and switches: two
// nested calls take the depth 0, 1, 2, and the restores take it back to 1, doing nothing, then to
// 0, where the old context returns. Saving again at depth 1 would overwrite the host's context
// with ours.
bool XSurface::make_current() noexcept {
    if (current_depth_++ > 0) return true;
    previous_display_ = glXGetCurrentDisplay();
    previous_drawable_ = glXGetCurrentDrawable();
    previous_context_ = glXGetCurrentContext();
    if (previous_context_ != context_) glXMakeCurrent(display_, window_, context_);
    return true;
}

void XSurface::restore_current() noexcept {
    // If our context was already current before the outermost call, nothing was switched and
    // nothing is put back.
    if (--current_depth_ > 0 || previous_context_ == context_) return;
    if (previous_context_ != nullptr)
        glXMakeCurrent(previous_display_, previous_drawable_, previous_context_);
    else
        glXMakeCurrent(display_, None, nullptr);
}

bool XSurface::set_size(PixelSize size) {
    XResizeWindow(display_, window_, static_cast<unsigned>(size.width),
                  static_cast<unsigned>(size.height));
    if (errors_of(display_) != 0) return false;
    // Stored at once, so the ConfigureNotify that answers this request finds the same size and is
    // not reported as a resize by the system.
    size_ = size;
    return true;
}

void XSurface::read_events() {
    // Xlib may read many events from the socket at once, after which the descriptor looks quiet
    // while events wait in its queue. So the queue is emptied on each call; XPending also keeps
    // XNextEvent from blocking.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        report(event);
    }
}

// Input events break out of the switch and reach the client in the one call at the end; window
// events act on the spot and return.
void XSurface::report(const XEvent& event) {
    InputEvent input;
    switch (event.type) {
        case MotionNotify:
            input.kind = InputEvent::Kind::pointer;
            input.pointer = point_at(event.xmotion.x, event.xmotion.y);
            break;
        case EnterNotify:
            input.kind = InputEvent::Kind::pointer;
            input.pointer = point_at(event.xcrossing.x, event.xcrossing.y);
            break;
        case LeaveNotify:
            input.kind = InputEvent::Kind::pointer_left;
            break;
        case ButtonPress:
        case ButtonRelease:
            input.pointer = point_at(event.xbutton.x, event.xbutton.y);
            input.down = event.type == ButtonPress;
            input.kind = InputEvent::Kind::button;
            // X numbers the middle button 2 and the right one 3, while the toolkit counts left 0,
            // right 1, middle 2.
            switch (event.xbutton.button) {
                case Button1:
                    input.button = 0;
                    break;
                case Button2:
                    input.button = 2;
                    break;
                case Button3:
                    input.button = 1;
                    break;
                case Button4:
                case Button5:
                    // X sends a press and a release for each wheel notch. Only the press counts as
                    // wheel, or one notch would scroll twice; the release just updates the
                    // pointer.
                    input.kind = input.down ? InputEvent::Kind::wheel : InputEvent::Kind::pointer;
                    input.wheel = event.xbutton.button == Button4 ? 1.0f : -1.0f;
                    break;
                default:
                    // Further buttons, such as 6 and 7 for sideways scrolling, only move the
                    // pointer.
                    input.kind = InputEvent::Kind::pointer;
                    break;
            }
            break;
        case KeyPress:
        case KeyRelease: {
            input.kind = InputEvent::Kind::key;
            input.key = static_cast<int>(event.xkey.keycode);
            input.down = event.type == KeyPress;
            const unsigned state = event.xkey.state;
            input.shift = (state & ShiftMask) != 0;
            input.ctrl = (state & ControlMask) != 0;
            input.alt = (state & Mod1Mask) != 0;
            input.super = (state & Mod4Mask) != 0;
            if (input.down) {
                char text[8] = {};
                // XLookupString takes a non-const event, hence the copy.
                XKeyEvent key = event.xkey;
                const int length = XLookupString(&key, text, sizeof text - 1, nullptr, nullptr);
                const auto typed = static_cast<unsigned char>(text[0]);
                // Printable ASCII only. Ctrl+C yields 0x03 and so sends a key without a character;
                // a Latin-1 letter such as 0xE9 is left out too.
                if (length == 1 && typed >= 0x20 && typed < 0x7F) input.character = typed;
            }
            break;
        }
        case FocusIn:
        case FocusOut:
            input.kind = InputEvent::Kind::focus;
            input.down = event.type == FocusIn;
            break;
        case Expose:
            // `count` tells how many Expose events still follow. Three uncovered areas arrive as
            // 2, 1, 0 and cause one call.
            if (event.xexpose.count == 0 && client_ != nullptr) client_->exposed();
            return;
        case DestroyNotify:
            if (event.xdestroywindow.window == window_) destroyed_ = true;
            return;
        case ConfigureNotify:
            // A mere move also sends ConfigureNotify; comparing sizes filters it out.
            if (event.xconfigure.width != size_.width || event.xconfigure.height != size_.height) {
                size_ = {event.xconfigure.width, event.xconfigure.height};
                if (client_ != nullptr) client_->resized_by_system();
            }
            return;
        default:
            return;
    }
    if (client_ != nullptr) client_->input(input);
}

}  // namespace

std::unique_ptr<Surface> Surface::create(void* parent, PixelSize size) {
    // An X11 parent is a window id carried in the pointer's bits.
    auto surface = std::make_unique<XSurface>();
    // On failure the unique_ptr destroys the half-built surface, which frees whatever create() had
    // obtained.
    if (!surface->create(static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent)), size))
        return nullptr;
    return surface;
}

}  // namespace pelora::shell
