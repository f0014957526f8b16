/*
 * Runs one editor window as a child of a host's X11 window, drawn by ImGui through OpenGL. open()
 * sets up a separate X connection, the window and its GLX context step by step, and returns null
 * if a step fails. Events go from process_events() to handle_event(), which records them in
 * ImGui's IO and raises input_pending_; run_frame() then builds a picture, and paint() shows it if
 * it changed or must_paint_ is set. There is no timer here, so the caller has to keep calling
 * process_events() and run_due_frame().
 */
#include "shell/editor_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

namespace pelora::shell {
namespace {

// ---- Xlib errors ------------------------------------------------------------------------------
// Xlib has one error handler per process, and its default ends the process. While any editor
// window exists ours is installed: it counts the errors of our own connections (a host that
// destroys its window before removed() also destroys ours, and our cleanup must not end the
// host) and passes every other connection's errors to the handler it replaced.
struct ErrorTrap {
    std::vector<std::pair<Display*, unsigned long>> displays;  // our connections, error counts
    XErrorHandler previous = nullptr;
};
ErrorTrap error_trap;

int count_x_error(Display* display, XErrorEvent* event) {
    for (auto& [ours, errors] : error_trap.displays)
        if (ours == display) {
            ++errors;
            return 0;
        }
    return error_trap.previous != nullptr ? error_trap.previous(display, event) : 0;
}

void trap_errors_of(Display* display) {
    // Installed for the first window only: a second XSetErrorHandler() call would return
    // count_x_error itself as the previous handler, and a foreign connection's error would then
    // recurse without end.
    if (error_trap.displays.empty()) error_trap.previous = XSetErrorHandler(count_x_error);
    error_trap.displays.emplace_back(display, 0);
}

void release_error_trap(Display* display) {
    std::erase_if(error_trap.displays, [display](const auto& d) { return d.first == display; });
    if (!error_trap.displays.empty()) return;
    // Xlib has no call that just reads the handler, so the old one is put in and the one it
    // displaced is compared.
    XErrorHandler current = XSetErrorHandler(error_trap.previous);
    if (current != count_x_error) XSetErrorHandler(current);  // someone replaced ours: keep theirs
    error_trap.previous = nullptr;
}

// XSync() waits until the server has dealt with the requests sent so far, so their errors are
// counted by the time the loop reads them. The count is not reset while the connection is open:
// one error makes each later check against zero fail too.
unsigned long errors_of(Display* display) {
    XSync(display, False);
    for (const auto& [ours, errors] : error_trap.displays)
        if (ours == display) return errors;
    return 0;
}

constexpr long EVENT_MASK = ExposureMask | StructureNotifyMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;

// Rounds to whole pixels and keeps at least 1, since X refuses a window of zero width or height:
// 401 by 300 at scale 1.5 becomes 602 by 450.
PixelSize pixels_for(std::array<double, 2> logical, float scale) {
    return {std::max(1, static_cast<int>(std::lround(logical[0] * scale))),
            std::max(1, static_cast<int>(std::lround(logical[1] * scale)))};
}

}  // namespace

// ---- The native handles -----------------------------------------------------------------------
struct EditorWindow::Native {
    Display* display = nullptr;
    Window window = 0;
    Colormap colormap = 0;
    GLXContext context = nullptr;
    bool renderer_started = false;

    // Takes down whatever open() got as far as making, in reverse order, so the early returns
    // there need no cleanup of their own. The trap is released only after the connection is
    // closed, because XSync() and XCloseDisplay() can still deliver errors; by then `display`
    // serves just as a key.
    ~Native() {
        if (display == nullptr) return;
        if (context != nullptr) glXDestroyContext(display, context);
        if (window != 0) XDestroyWindow(display, window);
        if (colormap != 0) XFreeColormap(display, colormap);
        XSync(display, False);
        XCloseDisplay(display);
        release_error_trap(display);
    }
};

namespace {

/// Our context current for a scope; whatever was current before (the host may draw with GL on
/// the same thread) is current again after it.
class GlCurrent {
  public:
    // Remembers the display and drawable along with the context, as glXMakeCurrent() needs all
    // three to put it back. When our context is already current, constructor and destructor both
    // leave it alone, so scopes can nest.
    explicit GlCurrent(const EditorWindow::Native& native)
        : display_(glXGetCurrentDisplay()),
          drawable_(glXGetCurrentDrawable()),
          context_(glXGetCurrentContext()),
          ours_(native) {
        if (context_ != native.context)
            glXMakeCurrent(native.display, native.window, native.context);
    }
    ~GlCurrent() {
        if (context_ == ours_.context) return;
        // With nothing to restore, our context is still released, so that it does not stay current
        // on the host's thread.
        if (context_ != nullptr)
            glXMakeCurrent(display_, drawable_, context_);
        else
            glXMakeCurrent(ours_.display, None, nullptr);
    }
    GlCurrent(const GlCurrent&) = delete;
    GlCurrent& operator=(const GlCurrent&) = delete;

  private:
    Display* display_;
    GLXDrawable drawable_;
    GLXContext context_;
    const EditorWindow::Native& ours_;
};

GLXFBConfig choose_config(Display* display) {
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
    XFree(configs);
    return chosen;
}

/// Frames must never wait for the display's refresh on the host's UI thread.
void disable_vsync(Display* display, Window window) {
    using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);
    auto swap_interval = reinterpret_cast<SwapIntervalExt>(
        glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
    // A non-null address proves nothing, as glXGetProcAddress() may return a stub for a function
    // the driver lacks; the extension string decides.
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (swap_interval != nullptr && extensions != nullptr &&
        std::string_view(extensions).find("GLX_EXT_swap_control") != std::string_view::npos)
        swap_interval(display, window, 0);
}

void set_xembed_info(Display* display, Window window) {
    const Atom xembed_info = XInternAtom(display, "_XEMBED_INFO", False);
    // Xlib takes format 32 items as longs, even where a long has 64 bits, hence the element type.
    const unsigned long info[2] = {0, 1};  // protocol version 0, XEMBED_MAPPED
    XChangeProperty(display, window, xembed_info, xembed_info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
}

}  // namespace

// ---- Opening and closing ----------------------------------------------------------------------
std::unique_ptr<EditorWindow> EditorWindow::open(unsigned long parent,
                                                 std::array<double, 2> logical, float scale,
                                                 FrameFunction frame) {
    if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
    auto native = std::make_unique<Native>();
    native->display = XOpenDisplay(nullptr);
    if (native->display == nullptr) return nullptr;
    Display* display = native->display;
    trap_errors_of(display);

    int glx_major = 0;
    int glx_minor = 0;
    // GLX 1.3 brought framebuffer configs and glXCreateNewContext(), which the steps below use;
    // version 1.4 gives 14 and passes.
    if (!glXQueryVersion(display, &glx_major, &glx_minor) || glx_major * 10 + glx_minor < 13)
        return nullptr;
    GLXFBConfig config = choose_config(display);
    if (config == nullptr) return nullptr;
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
    if (visual == nullptr) return nullptr;

    native->colormap =
        XCreateColormap(display, RootWindow(display, visual->screen), visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = native->colormap;
    attributes.event_mask = EVENT_MASK;
    // The visual may differ in depth from the parent's. X then fails the creation with BadMatch
    // unless colormap and border are given, because both would otherwise be taken from the parent.
    attributes.border_pixel = 0;
    const PixelSize size = pixels_for(logical, scale);
    native->window =
        XCreateWindow(display, parent, 0, 0, static_cast<unsigned>(size.width),
                      static_cast<unsigned>(size.height), 0, visual->depth, InputOutput,
                      visual->visual, CWColormap | CWEventMask | CWBorderPixel, &attributes);
    XFree(visual);
    if (errors_of(display) != 0) {  // most often: the parent is no window
        // No window exists behind the id, so ~Native() must not try to destroy it.
        native->window = 0;
        return nullptr;
    }
    set_xembed_info(display, native->window);
    native->context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    if (native->context == nullptr || errors_of(display) != 0) return nullptr;
    XMapWindow(display, native->window);
    if (errors_of(display) != 0) return nullptr;

    std::unique_ptr<EditorWindow> window(
        new EditorWindow(std::move(native), logical, scale, std::move(frame)));
    {
        GlCurrent gl(*window->native_);
        toolkit::Context::Current current(window->gui_);
        disable_vsync(display, window->native_->window);
        window->native_->renderer_started =
            ImGui_ImplOpenGL3_Init("#version 130") && ImGui_ImplOpenGL3_CreateDeviceObjects();
    }
    if (!window->native_->renderer_started) return nullptr;
    window->run_frame();
    return window;
}

EditorWindow::EditorWindow(std::unique_ptr<Native> native, std::array<double, 2> logical,
                           float scale, FrameFunction frame)
    : native_(std::move(native)),
      logical_(logical),
      size_(pixels_for(logical, scale)),
      gui_(scale),
      frame_(std::move(frame)),
      last_frame_(Clock::now()) {}

// Runs while native_ and gui_ are still alive: the renderer frees its GL objects with both
// contexts current, and only then are the members destroyed.
EditorWindow::~EditorWindow() {
    if (native_->renderer_started) {
        GlCurrent gl(*native_);
        toolkit::Context::Current current(gui_);
        ImGui_ImplOpenGL3_Shutdown();
    }
}

int EditorWindow::connection_fd() const noexcept {
    return ConnectionNumber(native_->display);
}
unsigned long EditorWindow::window_id() const noexcept {
    return native_->window;
}

// ---- Frames -----------------------------------------------------------------------------------
namespace {

/// A fingerprint of what a frame would paint: the draw lists' vertices, indices and commands.
/// An idle editor builds the same picture eight times a second; painting it again is skipped.
std::uint64_t fingerprint(const ImDrawData& data) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    auto mix = [&hash](const void* bytes, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    };
    mix(&data.DisplaySize, sizeof data.DisplaySize);
    mix(&data.FramebufferScale, sizeof data.FramebufferScale);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        mix(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.size_in_bytes()));
        mix(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.size_in_bytes()));
        for (const ImDrawCmd& command : list.CmdBuffer) {
            // Field by field, so that padding inside ImDrawCmd cannot make equal pictures look
            // different.
            mix(&command.ClipRect, sizeof command.ClipRect);
            mix(&command.TextureId, sizeof command.TextureId);
            mix(&command.VtxOffset, sizeof command.VtxOffset);
            mix(&command.IdxOffset, sizeof command.IdxOffset);
            mix(&command.ElemCount, sizeof command.ElemCount);
        }
    }
    return hash;
}

}  // namespace

// Builds one whole ImGui frame from the input gathered so far and paints it only when needed. The
// frame function's answer sets the time of the next one; without a repaint request, the next frame
// waits for an event, a resize or a change of scale.
void EditorWindow::run_frame() {
    const Clock::time_point start = Clock::now();
    {
        toolkit::Context::Current current(gui_);
        ImGuiIO& io = ImGui::GetIO();
        const float scale = gui_.scale();
        io.DisplaySize = ImVec2(static_cast<float>(size_.width) / scale,
                                static_cast<float>(size_.height) / scale);
        io.DisplayFramebufferScale = ImVec2(scale, scale);
        // ImGui asserts a positive time step, and two frames can start within one clock tick.
        io.DeltaTime = std::max(1e-4f, std::chrono::duration<float>(start - last_frame_).count());
        last_frame_ = start;

        ImGui_ImplOpenGL3_NewFrame();  // the device objects exist since open(): no GL here
        ImGui::NewFrame();
        toolkit::FrameRequests requests;
        frame_(requests);
        ImGui::Render();
        // The due time counts from this frame's start: if 125 ms are asked for, a frame that took
        // 5 ms leaves 120.
        next_due_.reset();
        if (requests.repaint_within)
            next_due_ =
                start + std::chrono::duration_cast<Clock::duration>(*requests.repaint_within);

        const std::uint64_t picture = fingerprint(*ImGui::GetDrawData());
        if (must_paint_ || picture != painted_) paint();
        painted_ = picture;
    }
    button_changed_ = {};
    input_pending_ = false;
    ++frames_run_;
}

// run_frame() calls this with our ImGui context current, which the style and draw data are read
// from. The GL context is switched only here, so a frame with an unchanged picture leaves the
// host's alone.
void EditorWindow::paint() {
    GlCurrent gl(*native_);
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glViewport(0, 0, size_.width, size_.height);
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glXSwapBuffers(native_->display, native_->window);
    XFlush(native_->display);
    must_paint_ = false;
    ++frames_painted_;
}

// `slack` lets a frame run a little early rather than wait for the caller's next call: due in 10
// ms with a slack of 15, it runs now.
void EditorWindow::run_due_frame(std::chrono::milliseconds slack) {
    if (input_pending_ || (next_due_ && Clock::now() + slack >= *next_due_)) run_frame();
}

bool EditorWindow::resize(PixelSize size) {
    if (size.width < 1 || size.height < 1) return false;
    XResizeWindow(native_->display, native_->window, static_cast<unsigned>(size.width),
                  static_cast<unsigned>(size.height));
    // size_ changes only once the server has taken the new size, so a failed resize leaves the old
    // one in place. After a success, the ConfigureNotify for it matches size_ and asks for no
    // further frame.
    if (errors_of(native_->display) != 0) return false;
    size_ = size;
    must_paint_ = true;
    run_frame();
    return true;
}

void EditorWindow::set_scale(float scale) {
    if (!(scale > 0.0f) || !std::isfinite(scale) || scale == gui_.scale()) return;
    {
        GlCurrent gl(*native_);
        toolkit::Context::Current current(gui_);
        // The old font texture is dropped before the scale changes, and the new one is made from
        // the atlas as it stands afterwards. GL may hand out the same texture id again, which the
        // fingerprint could not tell apart, so must_paint_ is set below.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        gui_.set_scale(scale);
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    must_paint_ = true;
    // resize() runs the frame itself when it succeeds, so one is run here only in the other case.
    if (!resize(pixels_for(logical_, scale))) run_frame();
}

// ---- Input ------------------------------------------------------------------------------------
void EditorWindow::process_events() {
    Display* display = native_->display;
    // One frame serves the whole batch, so of twenty motion events in a row only the last position
    // is seen. The exception is the extra frame that apply_mouse_button() puts between two changes
    // of one button.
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
    // XKeysymToKeycode() gives 0 for a symbol that no key produces. X key codes start at 8, so
    // such an entry does not read as down.
    for (const auto& [key, sym] : keys) io.KeyMap[key] = XKeysymToKeycode(display, sym);
}

}  // namespace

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

// `raw` must point to an XEvent. Its effect is left in ImGui's IO and the window's flags for the
// next frame. Positions arrive in pixels and are divided by the scale: 150 at 1.5 is 100.
void EditorWindow::handle_event(const void* raw) {
    const XEvent& event = *static_cast<const XEvent*>(raw);
    const float scale = gui_.scale();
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
            // -FLT_MAX is ImGui's mark for no mouse, which ends any hover once the pointer has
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
                toolkit::Context::Current current(gui_);
                ImGui::GetIO().MousePos = points(event.xbutton.x, event.xbutton.y);
            }
            switch (event.xbutton.button) {
                case Button1:
                    apply_mouse_button(0, down);
                    break;
                case Button2:
                    apply_mouse_button(2, down);
                    break;
                case Button3:
                    apply_mouse_button(1, down);
                    break;
                case Button4:
                case Button5:
                    // X sends each wheel notch as a press and a release; counting just the press
                    // gives one step, and += adds up the notches of a batch.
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
            // ImGui starts the table at -1, so the first key event fills it. If no key gives Tab,
            // its entry becomes 0 and the table is filled again at each key event.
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
                XKeyEvent key = event.xkey;
                const int length = XLookupString(&key, text, sizeof text - 1, nullptr, nullptr);
                // Printable ASCII alone becomes text. Ctrl+A yields 0x01 and Enter 0x0D, which
                // reach ImGui through KeysDown instead.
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
            // `count` tells how many Expose events of the same group still follow; a paint covers
            // the whole window, so it waits for the last.
            if (event.xexpose.count == 0) input_pending_ = must_paint_ = true;
            break;
        case ConfigureNotify:
            // The host can resize our window too. Moves and our own resizes report the size
            // already held and need no frame.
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
