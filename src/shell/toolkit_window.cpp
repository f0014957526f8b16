// The window that runs the toolkit, for every platform: frames, paints, size and scale, and the
// surface's input turned into toolkit input. What differs between window systems is the Surface
// beneath.
#include "shell/toolkit_window.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <utility>

#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include "shell/picture.hpp"

namespace pelora::shell {
namespace {

/// The scale a window of `size` pixels is drawn at when `scale` is asked for: `scale` itself
/// when the window is at least logical x scale, else the largest scale at which the whole
/// logical size fits into the window (not below SMALLEST_FITTED_SCALE, where text would be
/// unreadable anyway). A window the host did not let grow shows the whole editor.
constexpr float SMALLEST_FITTED_SCALE = 0.25f;
float fitted_scale(std::array<double, 2> logical, PixelSize size, float scale) {
    const PixelSize whole = pixels_for(logical, scale);
    if (size.width >= whole.width && size.height >= whole.height) return scale;
    const double fit = std::min(size.width / logical[0], size.height / logical[1]);
    return std::max(static_cast<float>(fit), SMALLEST_FITTED_SCALE);
}

}  // namespace

PixelSize pixels_for(std::array<double, 2> logical, float scale) {
    return {std::max(1, static_cast<int>(std::lround(logical[0] * scale))),
            std::max(1, static_cast<int>(std::lround(logical[1] * scale)))};
}

/// The window's toolkit context current for a scope; after it the previous one, or where there
/// was none the surface's resting one.
class ToolkitWindow::ToolkitCurrent {
  public:
    explicit ToolkitCurrent(const ToolkitWindow& window) noexcept
        : surface_(*window.surface_), previous_(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(window.gui_.imgui());
    }
    ~ToolkitCurrent() {
        ImGui::SetCurrentContext(previous_ != nullptr ? previous_ : surface_.resting_context());
    }
    ToolkitCurrent(const ToolkitCurrent&) = delete;
    ToolkitCurrent& operator=(const ToolkitCurrent&) = delete;

  private:
    const Surface& surface_;
    ImGuiContext* previous_;
};

/// The surface's GL context current for a scope.
class ToolkitWindow::GlCurrent {
  public:
    explicit GlCurrent(Surface& surface) noexcept
        : surface_(surface), ok_(surface.make_current()) {}
    ~GlCurrent() { surface_.restore_current(); }
    GlCurrent(const GlCurrent&) = delete;
    GlCurrent& operator=(const GlCurrent&) = delete;

    [[nodiscard]] bool ok() const noexcept { return ok_; }

  private:
    Surface& surface_;
    bool ok_;
};

// ---- Opening and closing ----------------------------------------------------------------------
std::unique_ptr<ToolkitWindow> ToolkitWindow::open(void* parent, std::array<double, 2> logical,
                                                   float scale, FrameFunction frame) {
    if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
    const bool counts_pixels = host_size_unit() == SizeUnit::pixels;
    std::unique_ptr<Surface> surface =
        Surface::create(parent, pixels_for(logical, counts_pixels ? scale : 1.0f));
    if (surface == nullptr) return nullptr;
    if (!counts_pixels) scale = surface->backing_scale().value_or(1.0f);

    std::unique_ptr<ToolkitWindow> window(
        new ToolkitWindow(std::move(surface), logical, scale, std::move(frame)));
    Surface& opened = *window->surface_;
    if (!opened.start(window->gui_, *window)) return nullptr;
    {
        GlCurrent gl(opened);
        ToolkitCurrent current(*window);
        if (!gl.ok()) return nullptr;
        window->renderer_started_ = ImGui_ImplOpenGL3_Init(THIS_PLATFORM.glsl_version);
        if (!window->renderer_started_ || !ImGui_ImplOpenGL3_CreateDeviceObjects()) return nullptr;
    }
    opened.show();
    window->run_frame();
    return window;
}

ToolkitWindow::ToolkitWindow(std::unique_ptr<Surface> surface, std::array<double, 2> logical,
                             float scale, FrameFunction frame)
    : logical_(logical),
      scale_(scale),
      gui_(scale),
      surface_(std::move(surface)),
      frame_(std::move(frame)),
      last_frame_(Clock::now()) {}

ToolkitWindow::~ToolkitWindow() {
    surface_->detach();  // from here on no event reaches this object
    stop_renderer();
    // The surface goes next, before the toolkit context (the members' order).
}

void ToolkitWindow::stop_renderer() noexcept {
    if (!renderer_started_) return;
    GlCurrent gl(*surface_);
    ToolkitCurrent current(*this);
    // Without our context current the renderer would delete the host's GL objects.
    if (gl.ok()) ImGui_ImplOpenGL3_Shutdown();
    renderer_started_ = false;
}

void ToolkitWindow::surface_destroyed() {
    stop_renderer();
}

// ---- Frames -----------------------------------------------------------------------------------
void ToolkitWindow::run_frame() {
    if (!renderer_started_) return;  // the window system destroyed the window: nothing to draw
    const Clock::time_point start = Clock::now();
    {
        ToolkitCurrent current(*this);
        surface_->begin_frame();
        set_frame_input(start);
        ImGui_ImplOpenGL3_NewFrame();  // the device objects exist since open(): no GL here
        ImGui::NewFrame();
        toolkit::FrameRequests requests;
        frame_(requests);
        ImGui::Render();
        next_due_.reset();
        if (requests.repaint_within)
            next_due_ =
                start + std::chrono::duration_cast<Clock::duration>(*requests.repaint_within);

        const std::uint64_t picture = fingerprint(*ImGui::GetDrawData());
        const bool changed = must_paint_ || picture != painted_;
        painted_ = picture;
        if (changed && !surface_->defer_paint()) paint();
    }
    button_changed_ = {};
    input_pending_ = false;
    ++frames_run_;
    surface_->arm_timer(next_due_);
}

void ToolkitWindow::set_frame_input(Clock::time_point start) {
    ImGuiIO& io = ImGui::GetIO();
    // Set after the platform's backend began its frame: the layout is in points, the time step
    // is this window's own, and the pointer is where this window's last event put it.
    const float scale = gui_.scale();
    const float units_per_point = host_size_unit() == SizeUnit::pixels ? scale : 1.0f;
    const PixelSize size = surface_->size();
    io.DisplaySize = ImVec2(static_cast<float>(size.width) / units_per_point,
                            static_cast<float>(size.height) / units_per_point);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    io.MousePos = pointer_ ? ImVec2(pointer_->x / units_per_point, pointer_->y / units_per_point)
                           : ImVec2(-FLT_MAX, -FLT_MAX);
    io.DeltaTime = std::max(1e-4f, std::chrono::duration<float>(start - last_frame_).count());
    last_frame_ = start;
}

void ToolkitWindow::paint() {
    // A host may destroy its window before it removes the view: drawing into the destroyed
    // window makes Mesa's software renderer write into memory that is gone.
    if (!surface_->drawable()) return;
    GlCurrent gl(*surface_);
    if (!gl.ok()) return;  // the window is gone: nothing to paint into
    ToolkitCurrent current(*this);
    clear_and_render(surface_->pixels(), ImGui::GetDrawData());
    must_paint_ = false;
    ++frames_painted_;
    surface_->swap();
}

void ToolkitWindow::draw() {
    if (renderer_started_) paint();
}

void ToolkitWindow::run_due_frame(std::chrono::milliseconds slack) {
    if (input_pending_ || (next_due_ && Clock::now() + slack >= *next_due_)) run_frame();
}

void ToolkitWindow::timer_fired(std::chrono::milliseconds slack) {
    run_due_frame(slack);
    surface_->arm_timer(next_due_);  // a timer that came early waits again for the due time
}

// ---- Input ------------------------------------------------------------------------------------
void ToolkitWindow::process_events() {
    surface_->read_events();
    if (input_pending_) run_frame();
}

void ToolkitWindow::after_event() {
    if (surface_->event_fd() < 0 && input_pending_) run_frame();
}

void ToolkitWindow::input(const InputEvent& event) {
    if (event.pointer) pointer_ = event.pointer;
    switch (event.kind) {
        case InputEvent::Kind::pointer:
        case InputEvent::Kind::other:
            break;
        case InputEvent::Kind::pointer_left:
            pointer_.reset();
            break;
        case InputEvent::Kind::button:
            if (event.button < 0 ||
                static_cast<std::size_t>(event.button) >= button_changed_.size())
                return;
            apply_button(event);
            break;
        case InputEvent::Kind::wheel: {
            ToolkitCurrent current(*this);
            ImGui::GetIO().MouseWheel += event.wheel;
            break;
        }
        case InputEvent::Kind::key: {
            ToolkitCurrent current(*this);
            ImGuiIO& io = ImGui::GetIO();
            if (event.key >= 0 && event.key < IM_ARRAYSIZE(io.KeysDown))
                io.KeysDown[event.key] = event.down;
            io.KeyShift = event.shift;
            io.KeyCtrl = event.ctrl;
            io.KeyAlt = event.alt;
            io.KeySuper = event.super;
            if (event.character != 0) io.AddInputCharacter(event.character);
            break;
        }
        case InputEvent::Kind::focus: {
            ToolkitCurrent current(*this);
            ImGui::GetIO().AddFocusEvent(event.down);
            break;
        }
    }
    input_pending_ = true;
    after_event();
}

void ToolkitWindow::apply_button(const InputEvent& event) {
    const auto index = static_cast<std::size_t>(event.button);
    // A press and its release read in one batch would cancel out in a table of buttons down
    // (where the platform's backend holds the buttons, the second change would overwrite the
    // first): the frame in between lets the toolkit see both.
    if (button_changed_[index]) run_frame();
    if (!event.toolkit_has_it) {
        ToolkitCurrent current(*this);
        ImGui::GetIO().MouseDown[index] = event.down;
    }
    button_changed_[index] = true;
}

void ToolkitWindow::exposed() {
    input_pending_ = must_paint_ = true;
    after_event();
}

void ToolkitWindow::resized_by_system() {
    input_pending_ = must_paint_ = true;
    after_event();
}

// ---- Size and scale ---------------------------------------------------------------------------
bool ToolkitWindow::resize(PixelSize size) {
    if (size.width < 1 || size.height < 1 || !surface_->set_size(size)) return false;
    must_paint_ = true;
    fit_drawn_scale();
    run_frame();
    return true;
}

void ToolkitWindow::set_scale(float scale) {
    if (host_size_unit() != SizeUnit::pixels) return;  // the backing scale rules
    if (!(scale > 0.0f) || !std::isfinite(scale) || scale == scale_) return;
    scale_ = scale;
    fit_drawn_scale();
    run_frame();
}

void ToolkitWindow::backing_scale_changed() {
    if (!renderer_started_ || !surface_->backing_scale()) return;  // not yet, or not any more
    fit_drawn_scale();
    must_paint_ = true;
    run_frame();
}

void ToolkitWindow::fit_drawn_scale() {
    float drawn = scale_;
    if (host_size_unit() == SizeUnit::pixels) {
        drawn = fitted_scale(logical_, surface_->size(), scale_);
    } else {
        const std::optional<float> backing = surface_->backing_scale();
        if (!backing || !(*backing > 0.0f)) return;
        drawn = *backing;
    }
    if (drawn == gui_.scale()) return;
    rebuild_fonts(drawn);
    must_paint_ = true;
}

void ToolkitWindow::rebuild_fonts(float drawn) {
    GlCurrent gl(*surface_);
    ToolkitCurrent current(*this);
    const bool renderer = renderer_started_ && gl.ok();
    if (renderer) ImGui_ImplOpenGL3_DestroyFontsTexture();
    gui_.set_scale(drawn);  // the atlas, rasterised for the new pixel density
    if (renderer) ImGui_ImplOpenGL3_CreateFontsTexture();
}

}  // namespace pelora::shell
