// The window system beneath the editor's window: what each platform's file set (x11/, win32/,
// cocoa/, picked by src/shell/CMakeLists.txt) implements, and the few facts it states about
// itself. ToolkitWindow (toolkit_window.hpp) is written once above this; a Surface holds only what
// differs between window systems: the native window or view with its GL context, the events it
// reads, the repaint timer, and the platform's own toolkit backend where there is one (ImGui's
// Win32 and macOS backends feed the toolkit's input themselves). Commands go down from the
// window to its surface; what the window system reports comes up through SurfaceClient, once
// per event. [ui-thread] throughout.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "toolkit/toolkit.hpp"

namespace pelora::shell {

using Clock = std::chrono::steady_clock;

/// A window's size as the host's view rects count it on this platform (host_size_unit()).
struct PixelSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

/// What the host's view rects, and the sizes here, count. pixels (X11, HWND): a view is the
/// logical size x the host's content scale factor, and the window is drawn at that factor.
/// points (NSView): a view is the logical size, and the backing scale factor of the window it
/// is in turns points into pixels; the host's factor does not apply.
enum class SizeUnit { pixels, points };

/// What this build's platform is, stated once by its file set.
struct PlatformFacts {
    const char* type;          // the platform type word of the parents it embeds into
    SizeUnit host_sizes;       // what the host's view rects count
    const char* glsl_version;  // the GLSL version line its GL contexts take for the renderer
};
extern const PlatformFacts THIS_PLATFORM;

[[nodiscard]] inline SizeUnit host_size_unit() noexcept {
    return THIS_PLATFORM.host_sizes;
}
/// The platform type word of the parents this build's shell embeds into ("X11EmbedWindowID").
[[nodiscard]] inline const char* native_platform_type() noexcept {
    return THIS_PLATFORM.type;
}

/// One input event in the toolkit's terms, as a surface translated it.
struct InputEvent {
    enum class Kind {
        pointer,       // moved (to `pointer`)
        pointer_left,  // the pointer left the surface
        button,        // `button` pressed or released (`down`)
        wheel,         // `wheel` notches, away from the user > 0
        key,           // `key` pressed or released (`down`), `character` typed with it
        focus,         // keyboard focus gained (`down`) or lost
        other,         // input the platform's toolkit backend has already given the toolkit
    };
    struct Point {
        float x = 0.0f;
        float y = 0.0f;
    };

    Kind kind = Kind::other;
    std::optional<Point> pointer;  // where the pointer is, if the event says: from the surface's
                                   // top-left corner, in host_size_unit()
    int button = 0;                // 0 left, 1 right, 2 middle, further ones after
    bool down = false;
    float wheel = 0.0f;
    int key = 0;             // the platform's key code, as the toolkit's key map names it
    unsigned character = 0;  // a printable code point typed with the key, or 0
    bool shift = false;      // modifiers held with the key
    bool ctrl = false;
    bool alt = false;
    bool super = false;
    bool toolkit_has_it = false;  // a button the platform's toolkit backend already holds
};

/// What a surface reports to the window above it. [ui-thread]
class SurfaceClient {
  public:
    /// Input on the surface.
    virtual void input(const InputEvent& event) = 0;
    /// The window system lost the surface's picture: it must be painted again.
    virtual void exposed() = 0;
    /// The window system gave the surface another size (Surface::size() has it).
    virtual void resized_by_system() = 0;
    /// The surface's repaint timer fired; a frame due within `slack` is run.
    virtual void timer_fired(std::chrono::milliseconds slack) = 0;
    /// The window system asks for the picture now (where Surface::defer_paint() holds).
    virtual void draw() = 0;
    /// Surface::backing_scale() may have changed (another window, another display).
    virtual void backing_scale_changed() = 0;
    /// The window system destroyed the surface's window before its owner let go of it: the
    /// renderer's GL objects go now, while the GL context can still be made current.
    virtual void surface_destroyed() = 0;

  protected:
    ~SurfaceClient() = default;
};

/// A native child window (or view) with a GL context, beneath one ToolkitWindow.
class Surface {
  public:
    /// The platform's surface as a child of `parent` (of the type native_platform_type()
    /// names: X11, the window id in the pointer's bits; Windows, the HWND; Cocoa, the NSView*)
    /// at `size`. Null when the window system, the parent or a GL context cannot be had;
    /// nothing is left behind then.
    [[nodiscard]] static std::unique_ptr<Surface> create(void* parent, PixelSize size);
    /// Destroys the GL context and the window; the platform's toolkit backend is shut down
    /// first (in `gui` of start()).
    virtual ~Surface() = default;
    Surface() = default;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    /// Starts the platform's toolkit backend for `gui` (which outlives the surface) and readies
    /// the GL context for drawing (no waiting for the display's refresh); `client` hears the
    /// surface's events from here on. False when it cannot.
    [[nodiscard]] virtual bool start(const toolkit::Context& gui, SurfaceClient& client) = 0;
    /// Once the renderer runs: the surface is shown, and its messages, timer and tracking start.
    virtual void show() = 0;
    /// No event reaches the client from here on (before the window above goes).
    virtual void detach() noexcept = 0;

    /// Makes the surface's GL context current, keeping what was current (the host may draw
    /// with GL on the same thread); false when it cannot be. restore_current() puts the kept
    /// one back; the pairs nest.
    [[nodiscard]] virtual bool make_current() noexcept = 0;
    virtual void restore_current() noexcept = 0;
    /// Whether the window system still has the surface's window to draw into.
    [[nodiscard]] virtual bool drawable() const noexcept = 0;
    /// The drawable's size in pixels.
    [[nodiscard]] virtual PixelSize pixels() const noexcept = 0;
    /// Shows what was drawn into the GL context's back buffer.
    virtual void swap() = 0;
    /// Where the window system asks for the picture itself (Cocoa's drawRect:): asks it to,
    /// and answers true; the paint follows with SurfaceClient::draw().
    [[nodiscard]] virtual bool defer_paint() = 0;

    /// With the toolkit context current, before a frame's layout: the platform's toolkit
    /// backend begins its frame.
    virtual void begin_frame() = 0;
    /// The toolkit context to leave current where none was before (Cocoa's toolkit backend
    /// reads the current one at any time while a window is open), or null.
    [[nodiscard]] virtual ImGuiContext* resting_context() const noexcept { return nullptr; }

    [[nodiscard]] virtual PixelSize size() const noexcept = 0;
    /// Resizes the surface; false when the window system refuses.
    [[nodiscard]] virtual bool set_size(PixelSize size) = 0;
    /// The scale the window system draws the surface at where it decides it (Cocoa: the
    /// backing scale factor of its window); none where the embedder's scale rules, or while
    /// the surface is in no window.
    [[nodiscard]] virtual std::optional<float> backing_scale() const noexcept = 0;

    /// The descriptor the embedder's loop must watch, or -1 where the window system delivers
    /// the surface's events to it itself.
    [[nodiscard]] virtual int event_fd() const noexcept = 0;
    /// Reads every queued event, reporting each to the client (where event_fd() >= 0).
    virtual void read_events() = 0;
    /// Arms the surface's own repaint timer for `due`, or stops it (none where the embedder's
    /// loop keeps the timer).
    virtual void arm_timer(std::optional<Clock::time_point> due) noexcept = 0;
    /// The surface's own native handle (X11: its window id).
    [[nodiscard]] virtual std::uintptr_t native_handle() const noexcept = 0;
};

}  // namespace pelora::shell
