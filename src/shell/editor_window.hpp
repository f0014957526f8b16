// The editor's window: a child of a native parent window (the host's), in which one toolkit
// Context draws the frames of one frame function. The shell knows no plug-in format: whoever
// embeds it hands over the parent as the platform names it and drives the window as below.
//
// One implementation per platform, each a file set of its own chosen by src/shell/CMakeLists.txt
// (x11/, cocoa/, win32/): it defines every member declared here and the struct Native of its
// handles, and native_platform_type(). The parent of open() is the platform's own handle as a
// host passes it (X11: the window id in the pointer's bits; Cocoa: the NSView*).
//
// Driving. Where the platform's windows get their events from a descriptor that the embedder's
// loop must watch (X11: the window's own connection, event_fd() >= 0), the embedder calls
// process_events() when it is readable and run_due_frame() from a timer armed for
// next_frame_due(). Where the platform delivers events to the window itself (event_fd() < 0),
// the window also runs its due frames itself; the two calls are then still safe to make.
// Frames run on input and when the repaint the previous frame asked for comes due. Everything
// here runs on the host's UI thread [ui-thread]; nothing blocks apart from the round trips to
// the window system at opening.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "toolkit/toolkit.hpp"

namespace pelora::shell {

using Clock = std::chrono::steady_clock;
using FrameFunction = std::function<void(toolkit::FrameRequests&)>;

/// The platform type word of the parents this build's shell embeds into ("X11EmbedWindowID").
[[nodiscard]] const char* native_platform_type() noexcept;

/// Pixel sizes of the window, as the window system counts them (Cocoa counts points).
struct PixelSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

class EditorWindow {
  public:
    /// Creates the child window of `parent` (of the type native_platform_type() names) at
    /// `logical` points x `scale`, shows it, and draws the first frame. Null when the window
    /// system, the parent or the GL context cannot be had; nothing is left behind then.
    [[nodiscard]] static std::unique_ptr<EditorWindow> open(void* parent,
                                                            std::array<double, 2> logical,
                                                            float scale, FrameFunction frame);
    /// Destroys the GL objects, the context, the window and the connection.
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    /// The descriptor the embedder's loop must watch for this window's events, or -1 where the
    /// platform delivers them to the window itself.
    [[nodiscard]] int event_fd() const noexcept;
    /// The window's own native handle (X11: its window id).
    [[nodiscard]] std::uintptr_t window_id() const noexcept;
    [[nodiscard]] PixelSize size() const noexcept { return size_; }

    /// Reads every queued event, turns it into toolkit input and runs frames for it. Safe to
    /// call when nothing is queued.
    void process_events();

    /// Runs a frame if the requested repaint has come due (or is within `slack`).
    void run_due_frame(std::chrono::milliseconds slack = std::chrono::milliseconds(1));

    /// When the next frame is due, if one was requested.
    [[nodiscard]] std::optional<Clock::time_point> next_frame_due() const noexcept {
        return next_due_;
    }

    /// Resizes the window to these pixels. The layout follows in points (pixels / the drawn
    /// scale): a window smaller than the logical size x scale is drawn at the scale that fits
    /// the whole logical size into it, never as a crop of a bigger picture.
    [[nodiscard]] bool resize(PixelSize size);

    /// Another display scale. The window keeps its size (its embedder asks the host for logical
    /// size x scale, and resizes when the host agrees) and is drawn again at the scale that
    /// fits it, its fonts rasterised for that scale. Cocoa follows its window's backing scale
    /// instead, and ignores this.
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

    struct Native;  // the platform's handles (x11/editor_window_native.hpp)
    // Deletes a Native where its type is complete (the platform's file set): the members shared
    // by every platform are compiled without it.
    struct NativeDeleter {
        NativeDeleter() noexcept = default;
        NativeDeleter(std::default_delete<Native>) noexcept {}  // from std::make_unique's
        void operator()(Native* native) const noexcept;
    };
    using NativePtr = std::unique_ptr<Native, NativeDeleter>;

  private:
    // What every platform does alike is defined once, in editor_window_common.cpp; the
    // platform's own file set defines the rest, and the hooks marked below.
    EditorWindow(NativePtr native, std::array<double, 2> logical, PixelSize size, float scale,
                 FrameFunction frame);
    void handle_event(const void* event);
    void apply_mouse_button(int button, bool down);
    void paint();
    // The toolkit's display: the window's size in points at the drawn scale, and that scale.
    void set_display_size() const;
    // Within paint(), the GL context current: clears `pixels` to the background and draws the
    // last frame's picture into them; the picture counts as painted.
    void render_picture(PixelSize pixels);
    // The part of run_frame() that every platform shares: once the
    // platform's backends have begun the frame in this window's context, lays it out with the
    // frame function, notes when the next is due, and tells whether the picture must be painted.
    [[nodiscard]] bool lay_out_frame(Clock::time_point start);
    // What resize() does once the platform's window has the new size: the layout follows it.
    [[nodiscard]] bool resized(PixelSize size);
    // Whether the embedder's scale rules (set_scale()); where it does not, the platform's own
    // (Cocoa: the window's backing scale) does, and set_scale() and the fitting are left out.
    // [platform hook]
    [[nodiscard]] static bool embedder_sets_scale() noexcept;
    // Rebuilds the fonts when the scale that fits the window's size has changed.
    void fit_drawn_scale();
    // The fonts rasterised again at `drawn`, in the platform's GL context. [platform hook]
    void rebuild_fonts(float drawn);
    // What every run_frame() does last: the input it answered is spent.
    void frame_done() noexcept;

    NativePtr native_;
    std::array<double, 2> logical_;
    PixelSize size_;
    float scale_;  // as the embedder asked for it; the drawn one is gui_'s
    toolkit::Context gui_;
    FrameFunction frame_;
    std::optional<Clock::time_point> next_due_;
    Clock::time_point last_frame_;
    std::array<bool, 5> button_changed_{};  // since the last frame: a second change needs a frame
    bool input_pending_ = false;
    unsigned long frames_run_ = 0;
    unsigned long frames_painted_ = 0;
    std::uint64_t painted_ = 0;  // fingerprint of the picture on screen
    bool must_paint_ = true;     // exposed, resized or rescaled since the last paint
};

}  // namespace pelora::shell
