// The native window that runs the toolkit: a child of a native parent window (the host's), in
// which one toolkit Context draws the frames of one frame function. The shell knows no plug-in
// format: whoever embeds it hands over the parent as the platform names it and drives the window as
// below.
//
// Written once for every platform, above the Surface that each platform's file set implements
// (surface.hpp): the window lays out and paints the frames, follows size and scale, and turns
// the surface's input into toolkit input. The parent of open() is the platform's own handle as
// a host passes it (X11: the window id in the pointer's bits; Cocoa: the NSView*).
//
// Driving. Where the platform's windows get their events from a descriptor that the embedder's
// loop must watch (X11: the window's own connection, event_fd() >= 0), the embedder calls
// process_events() when it is readable and run_due_frame() from a timer armed for
// next_frame_due(). Where the platform delivers events to the window itself (event_fd() < 0),
// the window runs a frame for each event and its due frames itself; the two calls are then
// still safe to make. Frames run on input and when the repaint the previous frame asked for
// comes due. Everything here runs on the host's UI thread [ui-thread]; nothing blocks apart
// from the round trips to the window system at opening.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "shell/surface.hpp"
#include "toolkit/toolkit.hpp"

namespace pelora::shell {

using FrameFunction = std::function<void(toolkit::FrameRequests&)>;

/// Logical points times the scale, rounded, at least one pixel each way.
[[nodiscard]] PixelSize pixels_for(std::array<double, 2> logical, float scale);

class ToolkitWindow final : private SurfaceClient {
  public:
    /// Creates the child window of `parent` (of the type native_platform_type() names) at the
    /// logical size in host_size_unit() (points x `scale` where that counts pixels; where it
    /// counts points the window's backing scale rules and `scale` is not used), shows it, and
    /// draws the first frame. Null when the window system, the parent or the GL context cannot
    /// be had; nothing is left behind then.
    [[nodiscard]] static std::unique_ptr<ToolkitWindow> open(void* parent,
                                                             std::array<double, 2> logical,
                                                             float scale, FrameFunction frame);
    /// Destroys the GL objects, the context, the window and the connection.
    ~ToolkitWindow();
    ToolkitWindow(const ToolkitWindow&) = delete;
    ToolkitWindow& operator=(const ToolkitWindow&) = delete;

    /// The descriptor the embedder's loop must watch for this window's events, or -1 where the
    /// platform delivers them to the window itself.
    [[nodiscard]] int event_fd() const noexcept { return surface_->event_fd(); }
    /// The window's own native handle (X11: its window id).
    [[nodiscard]] std::uintptr_t window_id() const noexcept { return surface_->native_handle(); }
    /// The window's size, in host_size_unit().
    [[nodiscard]] PixelSize size() const noexcept { return surface_->size(); }

    /// Reads every queued event, turns it into toolkit input and runs frames for it. Safe to
    /// call when nothing is queued.
    void process_events();

    /// Runs a frame if the requested repaint has come due (or is within `slack`).
    void run_due_frame(std::chrono::milliseconds slack = std::chrono::milliseconds(1));

    /// When the next frame is due, if one was requested.
    [[nodiscard]] std::optional<Clock::time_point> next_frame_due() const noexcept {
        return next_due_;
    }

    /// Resizes the window. The layout follows in points (pixels / the drawn scale): a window
    /// smaller than the logical size x scale is drawn at the scale that fits the whole logical
    /// size into it, never as a crop of a bigger picture.
    [[nodiscard]] bool resize(PixelSize size);

    /// Another display scale. The window keeps its size (its embedder asks the host for logical
    /// size x scale, and resizes when the host agrees) and is drawn again at the scale that
    /// fits it, its fonts rasterised for that scale. Where sizes count points, the window's
    /// backing scale rules instead, and this is ignored.
    void set_scale(float scale);

    /// The scale the window is drawn and its fonts are rasterised at (see resize()).
    [[nodiscard]] float drawn_scale() const noexcept { return gui_.scale(); }

    /// Runs one frame now: the layout, and the paint (render, swap) unless the picture is the
    /// one already on screen.
    void run_frame();

    /// The next frame paints even if its picture is unchanged.
    void invalidate() noexcept { must_paint_ = true; }

    /// How many frames have run, and how many of them were painted (a frame whose picture is
    /// the one already on screen is not painted again).
    [[nodiscard]] unsigned long frames_run() const noexcept { return frames_run_; }
    [[nodiscard]] unsigned long frames_painted() const noexcept { return frames_painted_; }

  private:
    class ToolkitCurrent;
    class GlCurrent;

    ToolkitWindow(std::unique_ptr<Surface> surface, std::array<double, 2> logical, float scale,
                  FrameFunction frame);

    // SurfaceClient
    void input(const InputEvent& event) override;
    void exposed() override;
    void resized_by_system() override;
    void timer_fired(std::chrono::milliseconds slack) override;
    void draw() override;
    void backing_scale_changed() override;
    void surface_destroyed() override;

    // Where the surface delivers its events itself, each one that left input runs a frame.
    void after_event();
    void apply_button(const InputEvent& event);
    // The toolkit's display, time step and pointer for the frame starting at `start`.
    void set_frame_input(Clock::time_point start);
    void paint();
    // Rebuilds the fonts when the scale the window is to be drawn at has changed.
    void fit_drawn_scale();
    void rebuild_fonts(float drawn);
    void stop_renderer() noexcept;

    std::array<double, 2> logical_;
    float scale_;  // as the embedder asked for it; the drawn one is gui_'s
    toolkit::Context gui_;
    std::unique_ptr<Surface> surface_;  // after gui_: it goes first, its backend with it
    FrameFunction frame_;
    bool renderer_started_ = false;
    std::optional<Clock::time_point> next_due_;
    Clock::time_point last_frame_;
    std::optional<InputEvent::Point> pointer_;  // in the surface's units, while over it
    std::array<bool, 5> button_changed_{};  // since the last frame: a second change needs a frame
    bool input_pending_ = false;
    unsigned long frames_run_ = 0;
    unsigned long frames_painted_ = 0;
    std::uint64_t painted_ = 0;  // fingerprint of the picture on screen
    bool must_paint_ = true;     // exposed, resized or rescaled since the last paint
};

}  // namespace pelora::shell
