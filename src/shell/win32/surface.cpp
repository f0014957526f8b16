// The editor's surface on Windows: a child of the host's HWND with a WGL context of its own, and
// ImGui's Win32 backend, which turns the window's messages into toolkit input. Windows hosts give
// no run loop to plug-ins, so the surface keeps its own repaint timer (WM_TIMER, on the UI
// thread). The host's DPI awareness and focus are left as the host set them: the scale comes
// from setContentScaleFactor alone, and the window never takes the keyboard focus. Nothing
// thrown may cross into the host's message loop. [ui-thread] throughout.
#include "shell/surface.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <windowsx.h>

#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_win32.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "shell/picture.hpp"
#include "window_class.hpp"

// Declared by the backend's header only inside #if 0, to keep <windows.h> out of it.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message,
                                                             WPARAM wparam, LPARAM lparam);

namespace pelora::shell {

const PlatformFacts THIS_PLATFORM{"HWND", SizeUnit::pixels, "#version 130"};

namespace {

constexpr UINT_PTR REPAINT_TIMER = 1;  // the id of the window's one timer
// A requested repaint is never later than this, however far ahead it was asked for.
constexpr std::chrono::milliseconds LONGEST_TIMER{120};
// A timer may fire a little before the due time by our clock: a frame this close is run.
constexpr std::chrono::milliseconds TIMER_SLACK{5};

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

bool is_mouse_message(UINT message) {
    return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST;
}

class Win32Surface final : public Surface {
  public:
    [[nodiscard]] bool create(HWND parent, PixelSize size);
    ~Win32Surface() override;

    bool start(const toolkit::Context& gui, SurfaceClient& client) override;
    void show() override;
    void detach() noexcept override;

    bool make_current() noexcept override;
    void restore_current() noexcept override;
    bool drawable() const noexcept override { return window_ != nullptr; }
    PixelSize pixels() const noexcept override { return size_; }
    void swap() override { SwapBuffers(dc_); }
    bool defer_paint() override { return false; }

    void begin_frame() override {
        // The backend counts in pixels and reads the pointer from the screen; the window sets
        // the layout's size and the pointer after it.
        if (platform_started_) ImGui_ImplWin32_NewFrame();
    }

    PixelSize size() const noexcept override { return size_; }
    bool set_size(PixelSize size) override;
    std::optional<float> backing_scale() const noexcept override { return std::nullopt; }

    int event_fd() const noexcept override {
        return -1;  // messages come to the window procedure through the host's message loop
    }
    void read_events() override {}  // the host's loop has already brought every message
    void arm_timer(std::optional<Clock::time_point> due) noexcept override;
    std::uintptr_t native_handle() const noexcept override {
        return reinterpret_cast<std::uintptr_t>(window_);
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept;

  private:
    void handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void report(const InputEvent& event) {
        if (client_ != nullptr) client_->input(event);
    }
    // Shuts ImGui's Win32 backend down and deletes the GL context: from the destructor, or at
    // WM_DESTROY when the host destroyed its window first, while the device context is valid.
    void stop_drawing() noexcept;
    // Draws the picture on screen into `target` (WM_PRINTCLIENT, as PrintWindow asks): GL
    // windows otherwise print black, so screenshot and thumbnail tools would see nothing.
    void print(HDC target);

    HWND window_ = nullptr;
    HDC dc_ = nullptr;  // the window's own (CS_OWNDC): valid for the window's life
    HGLRC context_ = nullptr;
    bool class_held_ = false;
    bool platform_started_ = false;  // ImGui's Win32 backend, for the window's toolkit context
    PixelSize size_;
    const toolkit::Context* gui_ = nullptr;
    SurfaceClient* client_ = nullptr;
    // The answer to the message being handled; DefWindowProcW answers when there is none.
    std::optional<LRESULT> reply_;
    // What was current before make_current(), put back by restore_current().
    int current_depth_ = 0;
    bool switched_ = false;
    HDC previous_dc_ = nullptr;
    HGLRC previous_context_ = nullptr;
};

bool Win32Surface::create(HWND parent, PixelSize size) {
    const wchar_t* class_name = win32::acquire_window_class(&Win32Surface::procedure);
    if (class_name == nullptr) return false;
    class_held_ = true;
    size_ = size;
    // Hidden until the window procedure knows its surface; both clip styles, or GL drawing
    // leaks over siblings and children.
    window_ =
        CreateWindowExW(0, class_name, L"", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0,
                        size.width, size.height, parent, nullptr, win32::this_module(), nullptr);
    if (window_ == nullptr) return false;
    dc_ = GetDC(window_);
    if (dc_ == nullptr || !set_pixel_format(dc_)) return false;
    context_ = wglCreateContext(dc_);
    return context_ != nullptr;
}

Win32Surface::~Win32Surface() {
    detach();
    stop_drawing();
    if (window_ != nullptr) {
        if (dc_ != nullptr) ReleaseDC(window_, dc_);
        DestroyWindow(window_);
    }
    if (class_held_) win32::release_window_class();
}

bool Win32Surface::start(const toolkit::Context& gui, SurfaceClient& client) {
    gui_ = &gui;
    client_ = &client;
    const bool current = make_current();
    if (current) {
        toolkit::Context::Current toolkit(gui);
        // The cursor is the class's arrow: the backend would otherwise set it from frames run
        // while the pointer is over the host's own windows.
        ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
        platform_started_ = ImGui_ImplWin32_Init(window_);
        disable_vsync();
    }
    restore_current();
    // The renderer's loader then refuses a context below GL 3.0 (Windows' own "GDI Generic"
    // is 1.1).
    return platform_started_;
}

void Win32Surface::show() {
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Shown without activation: the host keeps its focus and its keyboard shortcuts.
    ShowWindow(window_, SW_SHOWNA);
}

void Win32Surface::detach() noexcept {
    client_ = nullptr;
    if (window_ == nullptr) return;
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    KillTimer(window_, REPAINT_TIMER);
}

void Win32Surface::stop_drawing() noexcept {
    if (platform_started_) {
        toolkit::Context::Current current(*gui_);
        ImGui_ImplWin32_Shutdown();
        platform_started_ = false;
    }
    if (context_ != nullptr) {
        if (wglGetCurrentContext() == context_) wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context_);
        context_ = nullptr;
    }
}

bool Win32Surface::make_current() noexcept {
    if (current_depth_++ > 0) return wglGetCurrentContext() == context_ && context_ != nullptr;
    previous_dc_ = wglGetCurrentDC();
    previous_context_ = wglGetCurrentContext();
    switched_ = false;
    if (context_ == nullptr || dc_ == nullptr) return false;
    if (previous_context_ == context_ && previous_dc_ == dc_) return true;
    switched_ = true;
    return wglMakeCurrent(dc_, context_) != FALSE;
}

void Win32Surface::restore_current() noexcept {
    if (--current_depth_ > 0 || !switched_) return;
    switched_ = false;
    if (previous_context_ != nullptr)
        wglMakeCurrent(previous_dc_, previous_context_);
    else
        wglMakeCurrent(nullptr, nullptr);
}

bool Win32Surface::set_size(PixelSize size) {
    if (window_ == nullptr) return false;
    // Sends WM_SIZE, which reports the new size before this returns.
    if (SetWindowPos(window_, nullptr, 0, 0, size.width, size.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) == FALSE)
        return false;
    size_ = size;
    return true;
}

void Win32Surface::arm_timer(std::optional<Clock::time_point> due) noexcept {
    if (window_ == nullptr) return;
    if (!due) {
        KillTimer(window_, REPAINT_TIMER);
        return;
    }
    using std::chrono::milliseconds;
    const auto wait = std::chrono::ceil<milliseconds>(*due - Clock::now());
    const auto interval = std::clamp(wait, milliseconds(USER_TIMER_MINIMUM), LONGEST_TIMER);
    // The same id replaces the running timer: a repaint asked for sooner is not held back.
    SetTimer(window_, REPAINT_TIMER, static_cast<UINT>(interval.count()), nullptr);
}

void Win32Surface::print(HDC target) {
    if (gui_ == nullptr || target == nullptr) return;
    struct Scope {
        Win32Surface& surface;
        bool ok = surface.make_current();
        ~Scope() { surface.restore_current(); }
    } gl{*this};
    if (!gl.ok) return;
    toolkit::Context::Current current(*gui_);
    ImDrawData* picture = ImGui::GetDrawData();  // the last frame's, which is on screen
    if (picture == nullptr || !picture->Valid) return;
    const PixelSize size = size_;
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

LRESULT CALLBACK Win32Surface::procedure(HWND window, UINT message, WPARAM wparam,
                                         LPARAM lparam) noexcept {
    auto* owner = reinterpret_cast<Win32Surface*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    try {
        // Handling a message can send another one (SetCapture sends WM_CAPTURECHANGED): each
        // keeps its own answer.
        const std::optional<LRESULT> outer = std::exchange(owner->reply_, std::nullopt);
        owner->handle(window, message, wparam, lparam);
        const std::optional<LRESULT> answer = std::exchange(owner->reply_, outer);
        if (answer) return *answer;
    } catch (...) {
        // The editor's state is as the last whole frame left it; the message gets the default.
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void Win32Surface::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (platform_started_) {
        // The backend keeps its state in the toolkit context: the window's must be current.
        toolkit::Context::Current current(*gui_);
        const LRESULT answer = ImGui_ImplWin32_WndProcHandler(window, message, wparam, lparam);
        if (message == WM_SETCURSOR && answer != 0) reply_ = TRUE;
    }
    InputEvent input;  // what the backend has given the toolkit, and the pointer
    switch (message) {
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:  // the position is on the screen; the pointer stays where it was
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            report(input);
            break;
        case WM_MOUSELEAVE:
            input.kind = InputEvent::Kind::pointer_left;
            report(input);
            break;
        case WM_PAINT: {
            PAINTSTRUCT paint_info;
            BeginPaint(window, &paint_info);  // validates the region: no WM_PAINT storm
            EndPaint(window, &paint_info);
            reply_ = 0;
            if (client_ != nullptr) client_->exposed();
            break;
        }
        case WM_PRINTCLIENT:
            if ((lparam & PRF_CLIENT) != 0) print(reinterpret_cast<HDC>(wparam));
            reply_ = 0;
            break;
        case WM_ERASEBKGND:
            reply_ = 1;  // GL paints every pixel
            break;
        case WM_SIZE:
            if (LOWORD(lparam) > 0 && HIWORD(lparam) > 0 &&
                (LOWORD(lparam) != size_.width || HIWORD(lparam) != size_.height)) {
                size_ = {LOWORD(lparam), HIWORD(lparam)};
                if (client_ != nullptr) client_->resized_by_system();
            }
            break;
        case WM_TIMER:
            if (wparam != REPAINT_TIMER) break;
            reply_ = 0;
            if (client_ != nullptr) client_->timer_fired(TIMER_SLACK);
            break;
        case WM_DESTROY:
            // The host destroyed its window (and ours with it) before removing the view: the GL
            // objects go now, while the device context is still valid.
            KillTimer(window, REPAINT_TIMER);
            if (client_ != nullptr) client_->surface_destroyed();
            stop_drawing();
            break;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            window_ = nullptr;
            dc_ = nullptr;  // a class DC goes with its window
            break;
        default:
            if (is_mouse_message(message)) {
                // Client coordinates, also while the button holds the capture outside.
                input.kind = InputEvent::Kind::pointer;
                input.pointer = InputEvent::Point{static_cast<float>(GET_X_LPARAM(lparam)),
                                                  static_cast<float>(GET_Y_LPARAM(lparam))};
                report(input);
            }
            break;
    }
}

}  // namespace

std::unique_ptr<Surface> Surface::create(void* parent, PixelSize size) {
    const auto parent_window = static_cast<HWND>(parent);
    if (parent_window == nullptr || IsWindow(parent_window) == FALSE) return nullptr;
    auto surface = std::make_unique<Win32Surface>();
    if (!surface->create(parent_window, size)) return nullptr;
    return surface;
}

}  // namespace pelora::shell
