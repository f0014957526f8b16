// The editor's window on Windows: a child of the host's HWND with a WGL context of its own, ImGui's
// Win32 backend for input and its OpenGL 3 backend (with ImGui's own GL loader: opengl32 exports
// GL 1.1 only) for drawing. Windows hosts give no run loop to plug-ins, so the window keeps its
// own repaint timer (WM_TIMER, on the UI thread). The host's DPI awareness and focus are left as
// the host set them: the scale comes from setContentScaleFactor alone, and the window never takes
// the keyboard focus. [ui-thread] throughout.
#include "shell/editor_window.hpp"

#include "editor_window_native.hpp"
#include "shell/editor_window_common.hpp"
#include "window_class.hpp"

#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_win32.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// Declared by the backend's header only inside #if 0, to keep <windows.h> out of it.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message,
                                                             WPARAM wparam, LPARAM lparam);

namespace pelora::shell {
namespace {

// A requested repaint is never later than this, however far ahead it was asked for.
constexpr std::chrono::milliseconds LONGEST_TIMER{120};

/// The legacy pixel format: enough for a compatibility context of the driver's newest version.
bool set_pixel_format(HDC dc) {
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof format;
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.iLayerType = PFD_MAIN_PLANE;
    const int chosen = ChoosePixelFormat(dc, &format);
    return chosen != 0 && SetPixelFormat(dc, chosen, &format) != FALSE;
}

/// Frames must never wait for the display's refresh on the host's UI thread.
void disable_vsync() {
    using SwapIntervalExt = BOOL(WINAPI*)(int);
    // Through the generic function type, which any function pointer may be cast to and from.
    const auto generic = reinterpret_cast<void (*)()>(wglGetProcAddress("wglSwapIntervalEXT"));
    const auto swap_interval = reinterpret_cast<SwapIntervalExt>(generic);
    if (swap_interval != nullptr) swap_interval(0);
}

}  // namespace

const char* native_platform_type() noexcept {
    return "HWND";
}

bool EditorWindow::embedder_sets_scale() noexcept {
    return true;
}

// ---- GL context scope -------------------------------------------------------------------------
GlCurrent::GlCurrent(const EditorWindow::Native& native) noexcept
    : previous_dc_(wglGetCurrentDC()),
      previous_context_(wglGetCurrentContext()),
      ok_(false),
      switched_(false) {
    if (native.context == nullptr || native.dc == nullptr) return;
    if (previous_context_ == native.context && previous_dc_ == native.dc) {
        ok_ = true;
        return;
    }
    switched_ = true;
    ok_ = wglMakeCurrent(native.dc, native.context) != FALSE;
}

GlCurrent::~GlCurrent() {
    if (!switched_) return;
    if (previous_context_ != nullptr)
        wglMakeCurrent(previous_dc_, previous_context_);
    else
        wglMakeCurrent(nullptr, nullptr);
}

// ---- Opening and closing ----------------------------------------------------------------------
std::unique_ptr<EditorWindow> EditorWindow::open(void* parent, std::array<double, 2> logical,
                                                 float scale, FrameFunction frame) {
    if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
    const auto parent_window = static_cast<HWND>(parent);
    if (parent_window == nullptr || IsWindow(parent_window) == FALSE) return nullptr;

    auto native = std::make_unique<Native>();
    const wchar_t* class_name = win32::acquire_window_class(&Native::procedure);
    if (class_name == nullptr) return nullptr;
    native->class_held = true;
    const PixelSize size = pixels_for(logical, scale);
    // Hidden until the window procedure knows its EditorWindow; both clip styles, or GL
    // drawing leaks over siblings and children.
    native->window = CreateWindowExW(
        0, class_name, L"", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, size.width,
        size.height, parent_window, nullptr, win32::this_module(), nullptr);
    if (native->window == nullptr) return nullptr;
    native->dc = GetDC(native->window);
    if (native->dc == nullptr || !set_pixel_format(native->dc)) return nullptr;
    native->context = wglCreateContext(native->dc);
    if (native->context == nullptr) return nullptr;

    std::unique_ptr<EditorWindow> window(
        new EditorWindow(std::move(native), logical, size, scale, std::move(frame)));
    Native& handles = *window->native_;
    {
        GlCurrent gl(handles);
        toolkit::Context::Current current(window->gui_);
        if (!gl.ok()) return nullptr;
        // The cursor is the class's arrow: the backend would otherwise set it from frames run
        // while the pointer is over the host's own windows.
        ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
        handles.platform_started = ImGui_ImplWin32_Init(handles.window);
        disable_vsync();
        // The loader refuses a context below GL 3.0 (Windows' own "GDI Generic" is 1.1).
        handles.renderer_started =
            handles.platform_started && ImGui_ImplOpenGL3_Init("#version 130");
        if (!handles.renderer_started || !ImGui_ImplOpenGL3_CreateDeviceObjects()) return nullptr;
    }
    SetWindowLongPtrW(handles.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
    // Shown without activation: the host keeps its focus and its keyboard shortcuts.
    ShowWindow(handles.window, SW_SHOWNA);
    window->run_frame();
    return window;
}

void EditorWindow::NativeDeleter::operator()(Native* native) const noexcept {
    delete native;
}

EditorWindow::~EditorWindow() {
    // No message reaches this object from here on; the toolkit context goes before the window.
    if (native_->window != nullptr) {
        SetWindowLongPtrW(native_->window, GWLP_USERDATA, 0);
        KillTimer(native_->window, Native::REPAINT_TIMER);
    }
    native_->stop_drawing(*this);
}

void EditorWindow::Native::stop_drawing(EditorWindow& owner) noexcept {
    if (platform_started || renderer_started) {
        GlCurrent gl(*this);
        toolkit::Context::Current current(owner.gui_);
        // Without our context current the renderer would delete the host's GL objects.
        if (renderer_started && gl.ok()) ImGui_ImplOpenGL3_Shutdown();
        if (platform_started) ImGui_ImplWin32_Shutdown();
        platform_started = renderer_started = false;
    }
    if (context != nullptr) {
        if (wglGetCurrentContext() == context) wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
        context = nullptr;
    }
}

EditorWindow::Native::~Native() {
    if (context != nullptr) {
        if (wglGetCurrentContext() == context) wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
    }
    if (window != nullptr) {
        if (dc != nullptr) ReleaseDC(window, dc);
        DestroyWindow(window);
    }
    if (class_held) win32::release_window_class();
}

int EditorWindow::event_fd() const noexcept {
    return -1;  // messages come to the window procedure through the host's message loop
}

std::uintptr_t EditorWindow::window_id() const noexcept {
    return reinterpret_cast<std::uintptr_t>(native_->window);
}

// ---- Frames -----------------------------------------------------------------------------------
void EditorWindow::run_frame() {
    if (!native_->renderer_started) return;  // the host destroyed the window: nothing to draw
    const Clock::time_point start = Clock::now();
    {
        toolkit::Context::Current current(gui_);
        if (native_->platform_started) ImGui_ImplWin32_NewFrame();
        // The backend counts in pixels and reads the pointer from the screen; the layout is in
        // points, and the pointer is where this window's last mouse message put it.
        set_display_size();
        const float scale = gui_.scale();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = native_->mouse ? ImVec2(static_cast<float>(native_->mouse->x) / scale,
                                              static_cast<float>(native_->mouse->y) / scale)
                                     : ImVec2(-FLT_MAX, -FLT_MAX);
        ImGui_ImplOpenGL3_NewFrame();  // the device objects exist since open(): no GL here
        if (lay_out_frame(start)) paint();
    }
    frame_done();
    native_->arm_timer(next_due_);
}

void EditorWindow::paint() {
    GlCurrent gl(*native_);
    if (!gl.ok()) return;  // the window is gone: nothing to paint into
    render_picture(size_);
    SwapBuffers(native_->dc);
}

void EditorWindow::Native::print(EditorWindow& owner, HDC target) {
    if (!renderer_started || target == nullptr) return;
    GlCurrent gl(*this);
    if (!gl.ok()) return;
    toolkit::Context::Current current(owner.gui_);
    ImDrawData* picture = ImGui::GetDrawData();  // the last frame's, which is on screen
    if (picture == nullptr || !picture->Valid) return;
    const PixelSize size = owner.size_;
    // Drawn again into the back buffer and read from there: the front buffer of a child window
    // is not always readable (Wine keeps it off screen), and the screen is left as it is.
    clear_and_render(size, picture);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.width) *
                                      static_cast<std::size_t>(size.height));
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, size.width, size.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels.data());

    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = size.width;
    format.bmiHeader.biHeight = size.height;  // bottom-up, as GL reads the rows
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(target, 0, 0, static_cast<DWORD>(size.width), static_cast<DWORD>(size.height),
                      0, 0, 0, static_cast<UINT>(size.height), pixels.data(), &format,
                      DIB_RGB_COLORS);
}

void EditorWindow::Native::arm_timer(std::optional<Clock::time_point> due) noexcept {
    if (window == nullptr) return;
    if (!due) {
        KillTimer(window, REPAINT_TIMER);
        return;
    }
    using std::chrono::milliseconds;
    const auto wait = std::chrono::ceil<milliseconds>(*due - Clock::now());
    const auto interval = std::clamp(wait, milliseconds(USER_TIMER_MINIMUM), LONGEST_TIMER);
    // The same id replaces the running timer: a repaint asked for sooner is not held back.
    SetTimer(window, REPAINT_TIMER, static_cast<UINT>(interval.count()), nullptr);
}

void EditorWindow::process_events() {
    // The host's message loop has already brought every message to the window procedure.
    if (input_pending_) run_frame();
}

bool EditorWindow::resize(PixelSize size) {
    if (size.width < 1 || size.height < 1 || native_->window == nullptr) return false;
    if (SetWindowPos(native_->window, nullptr, 0, 0, size.width, size.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) == FALSE)
        return false;
    return resized(size);
}

void EditorWindow::rebuild_fonts(float drawn) {
    GlCurrent gl(*native_);
    toolkit::Context::Current current(gui_);
    if (gl.ok()) ImGui_ImplOpenGL3_DestroyFontsTexture();
    gui_.set_scale(drawn);
    if (gl.ok()) ImGui_ImplOpenGL3_CreateFontsTexture();
}

}  // namespace pelora::shell
