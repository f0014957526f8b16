// The editor's window on X11: a child of the host's window with a GLX context and ImGui's
// OpenGL 3 renderer. Each window opens its own connection to the X server, so that plug-in
// windows never share Xlib state with the host or with each other; the host's loop watches the
// connection's descriptor.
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

#include "shell/editor_window_common.hpp"
#include "shell/x11/editor_window_native.hpp"

namespace pelora::shell {
namespace {

constexpr long EVENT_MASK = ExposureMask | StructureNotifyMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;

/// Our context current for a scope; whatever was current before (the host may draw with GL on
/// the same thread) is current again after it.
class GlCurrent {
  public:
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
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (swap_interval != nullptr && extensions != nullptr &&
        std::string_view(extensions).find("GLX_EXT_swap_control") != std::string_view::npos)
        swap_interval(display, window, 0);
}

void set_xembed_info(Display* display, Window window) {
    const Atom xembed_info = XInternAtom(display, "_XEMBED_INFO", False);
    const unsigned long info[2] = {0, 1};  // protocol version 0, XEMBED_MAPPED
    XChangeProperty(display, window, xembed_info, xembed_info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
}

}  // namespace

const char* native_platform_type() noexcept {
    return "X11EmbedWindowID";
}

bool EditorWindow::embedder_sets_scale() noexcept {
    return true;
}

// ---- Opening and closing ----------------------------------------------------------------------
std::unique_ptr<EditorWindow> EditorWindow::open(void* parent_handle, std::array<double, 2> logical,
                                                 float scale, FrameFunction frame) {
    // An X11 parent is a window id carried in the pointer's bits.
    const auto parent = static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent_handle));
    if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
    auto native = std::make_unique<Native>();
    native->display = XOpenDisplay(nullptr);
    if (native->display == nullptr) return nullptr;
    Display* display = native->display;
    trap_errors_of(display);

    int glx_major = 0;
    int glx_minor = 0;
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
    attributes.border_pixel = 0;
    const PixelSize size = pixels_for(logical, scale);
    native->window =
        XCreateWindow(display, parent, 0, 0, static_cast<unsigned>(size.width),
                      static_cast<unsigned>(size.height), 0, visual->depth, InputOutput,
                      visual->visual, CWColormap | CWEventMask | CWBorderPixel, &attributes);
    XFree(visual);
    if (errors_of(display) != 0) {  // most often: the parent is no window
        native->window = 0;
        return nullptr;
    }
    set_xembed_info(display, native->window);
    native->context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    if (native->context == nullptr || errors_of(display) != 0) return nullptr;
    XMapWindow(display, native->window);
    if (errors_of(display) != 0) return nullptr;

    std::unique_ptr<EditorWindow> window(
        new EditorWindow(std::move(native), logical, size, scale, std::move(frame)));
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

void EditorWindow::NativeDeleter::operator()(Native* native) const noexcept {
    delete native;
}

EditorWindow::~EditorWindow() {
    if (native_->renderer_started) {
        GlCurrent gl(*native_);
        toolkit::Context::Current current(gui_);
        ImGui_ImplOpenGL3_Shutdown();
    }
}

int EditorWindow::event_fd() const noexcept {
    return ConnectionNumber(native_->display);
}
std::uintptr_t EditorWindow::window_id() const noexcept {
    return native_->window;
}

// ---- Frames -----------------------------------------------------------------------------------
void EditorWindow::run_frame() {
    const Clock::time_point start = Clock::now();
    {
        toolkit::Context::Current current(gui_);
        set_display_size();
        ImGui_ImplOpenGL3_NewFrame();  // the device objects exist since open(): no GL here
        if (lay_out_frame(start)) paint();
    }
    frame_done();
}

void EditorWindow::paint() {
    // A host may destroy its window before it removes the view: drawing into the destroyed
    // window makes Mesa's software renderer write into memory that is gone.
    if (native_->destroyed) return;
    GlCurrent gl(*native_);
    render_picture(size_);
    glXSwapBuffers(native_->display, native_->window);
    XFlush(native_->display);
}

bool EditorWindow::resize(PixelSize size) {
    if (size.width < 1 || size.height < 1) return false;
    XResizeWindow(native_->display, native_->window, static_cast<unsigned>(size.width),
                  static_cast<unsigned>(size.height));
    if (errors_of(native_->display) != 0) return false;
    return resized(size);
}

void EditorWindow::rebuild_fonts(float drawn) {
    GlCurrent gl(*native_);
    toolkit::Context::Current current(gui_);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    gui_.set_scale(drawn);
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

}  // namespace pelora::shell
