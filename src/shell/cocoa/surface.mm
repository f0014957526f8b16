// The editor's surface on macOS: our NSOpenGLView as a subview of the host's NSView, with an
// OpenGL 3.2 core context, drawn through Dear ImGui's own macOS platform backend and its OpenGL 3
// renderer. macOS hosts offer no run loop interface: the view drives itself with a timer on the
// main run loop (in the common modes, so that it keeps running while a menu is tracked, a window
// is live-resized or a modal panel is up), and each frame moves the timer's next firing to the
// repaint the frame asked for.
//
// Sizes count points here (host_size_unit()); the host window's backing scale factor (2 on Retina
// displays) turns them into pixels for GL and the font atlas only, and it follows the window from
// display to display.
//
// ImGui's macOS backend (imgui_impl_osx.mm), and what this file does about it:
// - ImGui_ImplOSX_Init adds a KeyEventResponder subview that makes itself first responder as
//   soon as it is in a window, which would take the host's keyboard (space would no longer
//   start the transport). Init runs while our view is in no window, and what it added is removed
//   before the view goes into the host's.
// - The backend keeps the mouse buttons in file statics shared by every window of the process;
//   a press waits there for whichever context starts the next frame. Each press and release runs
//   this window's frame at once, so that the context it was meant for takes it.
// - It registers an observer that calls ImGui::GetIO() on the current context whenever the
//   application becomes active or inactive, and GetIO() with no current context is a crash. The
//   backend is compiled with ARC, so that its Shutdown frees the observer and so ends its
//   registration; and while any window is open, one of the open windows' contexts stays current
//   (resting_context()).
// - It would set the mouse cursor in every frame, even while the mouse is over the host's own
//   views. The editor needs no cursor but the arrow: cursor changes are switched off.
// - Its Objective-C classes, like our view's, get per-build names (src/shell/CMakeLists.txt).
#include "shell/surface.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#import <Cocoa/Cocoa.h>

#include <imgui.h>
#include <imgui_impl_osx.h>

#include "shell/cocoa/appkit_differences.h"
#include "shell/cocoa/view.hpp"

namespace pelora::shell {

const PlatformFacts THIS_PLATFORM{"NSView", SizeUnit::points, "#version 150"};

namespace {

/// The longest the timer waits before it looks at the window again; each frame that asks for a
/// repaint moves the next firing to that time.
constexpr NSTimeInterval TIMER_PERIOD = 0.12;

/// A timer may fire a little before the due time by our clock: a frame this close is run.
constexpr std::chrono::milliseconds TIMER_SLACK{2};

// ---- ImGui contexts ---------------------------------------------------------------------------
/// The contexts of the open windows, oldest first. [ui-thread]
std::vector<ImGuiContext*>& open_contexts() {
    static std::vector<ImGuiContext*> contexts;
    return contexts;
}

ImGuiContext* newest_open_context() {
    return open_contexts().empty() ? nullptr : open_contexts().back();
}

/// Takes a closing window's context out of the open ones; if it is current, another open
/// window's (or none) becomes current, so that destroying it leaves no dangling current context.
void forget_context(ImGuiContext* context) {
    std::vector<ImGuiContext*>& contexts = open_contexts();
    contexts.erase(std::remove(contexts.begin(), contexts.end(), context), contexts.end());
    if (ImGui::GetCurrentContext() == context) ImGui::SetCurrentContext(newest_open_context());
}

/// A toolkit context current for a scope; after it the previous one or, if there was none, the
/// newest open window's.
class GuiCurrent {
  public:
    explicit GuiCurrent(const toolkit::Context& gui) noexcept
        : previous_(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(gui.imgui());
    }
    ~GuiCurrent() {
        ImGui::SetCurrentContext(previous_ != nullptr ? previous_ : newest_open_context());
    }
    GuiCurrent(const GuiCurrent&) = delete;
    GuiCurrent& operator=(const GuiCurrent&) = delete;

  private:
    ImGuiContext* previous_;
};

// ---- The view ---------------------------------------------------------------------------------
/// An OpenGL 3.2 core context (at least: macOS gives 4.1), which ImGui's renderer needs; without
/// the profile macOS gives a legacy 2.1 context. No "accelerated" demand: the software renderer
/// draws this panel well enough and is all that a virtual machine may have.
PeloraEditorGLView* make_view(PixelSize size) {
    using cocoa::pixel_format_attribute;
    NSOpenGLPixelFormatAttribute attributes[] = {
        pixel_format_attribute(NSOpenGLPFAOpenGLProfile),
        pixel_format_attribute(NSOpenGLProfileVersion3_2Core),
        pixel_format_attribute(NSOpenGLPFAColorSize),
        pixel_format_attribute(24),
        pixel_format_attribute(NSOpenGLPFAAlphaSize),
        pixel_format_attribute(8),
        pixel_format_attribute(NSOpenGLPFADoubleBuffer),
        pixel_format_attribute(0),
    };
    NSOpenGLPixelFormat* format = [[NSOpenGLPixelFormat alloc] initWithAttributes:attributes];
    if (format == nil) return nil;
    PeloraEditorGLView* view =
        [[PeloraEditorGLView alloc] initWithFrame:NSMakeRect(0, 0, size.width, size.height)
                                      pixelFormat:format];
    if (view == nil) return nil;
    // Full-resolution backing on Retina displays whatever SDK the host was linked against.
    view.wantsBestResolutionOpenGLSurface = YES;
    return view;
}

/// Pins the view to the host view's top-left corner: Cocoa's y axis points up unless the host's
/// view is flipped.
void place(NSView* view, NSView* host, PixelSize size) {
    const bool flipped = host.isFlipped;
    const CGFloat top = flipped ? 0.0 : host.bounds.size.height - size.height;
    [view setFrame:NSMakeRect(0, top, size.width, size.height)];
    [view setAutoresizingMask:NSViewMaxXMargin | (flipped ? NSViewMaxYMargin : NSViewMinYMargin)];
}

/// Where the event happened, in the view's points from its top-left corner, as ImGui counts.
InputEvent::Point point_in(NSView* view, NSEvent* event) {
    const NSPoint point = [view convertPoint:event.locationInWindow fromView:nil];
    return {static_cast<float>(point.x), static_cast<float>(view.bounds.size.height - point.y)};
}

class CocoaSurface final : public Surface, private cocoa::ViewClient {
  public:
    CocoaSurface(NSView* host, PeloraEditorGLView* view, PixelSize size)
        : host_(host), view_(view), size_(size) {}
    ~CocoaSurface() override;

    bool start(const toolkit::Context& gui, SurfaceClient& client) override;
    void show() override;
    void detach() noexcept override;

    bool make_current() noexcept override;
    void restore_current() noexcept override;
    bool drawable() const noexcept override { return true; }
    PixelSize pixels() const noexcept override {
        const NSRect pixels = [view_ convertRectToBacking:view_.bounds];
        return {static_cast<int>(std::lround(pixels.size.width)),
                static_cast<int>(std::lround(pixels.size.height))};
    }
    void swap() override { [[view_ openGLContext] flushBuffer]; }
    bool defer_paint() override {
        [view_ setNeedsDisplay:YES];  // AppKit then asks the view to draw (drawRect:)
        return true;
    }

    void begin_frame() override {
        // The backend's clock is shared by all windows of the process: the frame's time step is
        // this window's own, set after this.
        ImGui_ImplOSX_NewFrame(view_);
    }
    ImGuiContext* resting_context() const noexcept override { return newest_open_context(); }

    PixelSize size() const noexcept override { return size_; }
    bool set_size(PixelSize size) override;
    std::optional<float> backing_scale() const noexcept override;

    int event_fd() const noexcept override { return -1; }  // AppKit delivers the view's events
    void read_events() override {}
    void arm_timer(std::optional<Clock::time_point> due) noexcept override;
    std::uintptr_t native_handle() const noexcept override {
        return reinterpret_cast<std::uintptr_t>(cocoa::handle_of(view_));
    }

  private:
    // cocoa::ViewClient
    void mouse(NSEvent* event, cocoa::Mouse kind) override;
    void timer_fired() override {
        if (client_ != nullptr) client_->timer_fired(TIMER_SLACK);
    }
    void draw() override {
        if (client_ != nullptr) client_->draw();
    }
    void backing_changed() override {
        if (client_ != nullptr) client_->backing_scale_changed();
    }

    NSView* host_;  // until the view is in it; its window's scale is the first one
    PeloraEditorGLView* view_;
    PixelSize size_;
    const toolkit::Context* gui_ = nullptr;
    SurfaceClient* client_ = nullptr;
    NSTimer* timer_ = nil;  // on the main run loop; holds the view until invalidated
    NSTrackingArea* tracking_ = nil;
    bool platform_started_ = false;  // ImGui's macOS backend is initialised for the context
    int current_depth_ = 0;
    NSOpenGLContext* previous_context_ = nil;
};

bool CocoaSurface::start(const toolkit::Context& gui, SurfaceClient& client) {
    gui_ = &gui;
    client_ = &client;
    open_contexts().push_back(gui.imgui());
    [view_ setOwner:this];
    {
        GuiCurrent current(gui);
        platform_started_ = ImGui_ImplOSX_Init(view_);
        // Our view has no subviews of its own: whatever is there now, Init added (the
        // focus-taking KeyEventResponder). It goes before our view is ever in a window.
        for (NSView* added in [view_.subviews copy]) [added removeFromSuperview];
        ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    }
    if (!platform_started_) return false;

    // The GL context is used only once the view is in the host's view (and so, as a rule, in a
    // window): GNUstep insists on that, and Apple's context then has its drawable at once.
    place(view_, host_, size_);
    [host_ addSubview:view_];
    host_ = nil;
    NSOpenGLContext* context = [view_ openGLContext];
    if (context == nil) return false;
    if (!make_current()) return false;
    // A flush never waits for the display's refresh on the host's UI thread.
    const cocoa::ContextParameterValue no_wait = 0;
    [context setValues:&no_wait forParameter:NSOpenGLCPSwapInterval];
    restore_current();
    return true;
}

void CocoaSurface::show() {
    tracking_ = [[NSTrackingArea alloc]
        initWithRect:NSZeroRect
             options:NSTrackingMouseMoved | NSTrackingMouseEnteredAndExited |
                     NSTrackingActiveInActiveApp | NSTrackingInVisibleRect
               owner:view_
            userInfo:nil];
    [view_ addTrackingArea:tracking_];
    timer_ = [NSTimer timerWithTimeInterval:TIMER_PERIOD
                                     target:view_
                                   selector:@selector(repaintTimerFired:)
                                   userInfo:nil
                                    repeats:YES];
    [[NSRunLoop mainRunLoop] addTimer:timer_ forMode:cocoa::timer_mode()];
}

void CocoaSurface::detach() noexcept {
    client_ = nullptr;
    [view_ setOwner:nullptr];  // from here on, nothing the view receives reaches us
    [timer_ invalidate];       // and the run loop lets go of the timer and the view
    timer_ = nil;
    if (tracking_ != nil) [view_ removeTrackingArea:tracking_];
    tracking_ = nil;
}

CocoaSurface::~CocoaSurface() {
    detach();
    if (platform_started_) {
        GuiCurrent current(*gui_);
        ImGui_ImplOSX_Shutdown();
    }
    [view_ removeFromSuperview];
    [view_ clearGLContext];
    if (gui_ != nullptr) forget_context(gui_->imgui());
}

bool CocoaSurface::make_current() noexcept {
    NSOpenGLContext* ours = [view_ openGLContext];
    if (current_depth_++ > 0) return ours != nil;
    previous_context_ = [NSOpenGLContext currentContext];
    if (ours != nil && ours != previous_context_) [ours makeCurrentContext];
    return ours != nil;
}

void CocoaSurface::restore_current() noexcept {
    if (--current_depth_ > 0) return;
    if (previous_context_ != nil)
        [previous_context_ makeCurrentContext];
    else
        [NSOpenGLContext clearCurrentContext];
    previous_context_ = nil;
}

bool CocoaSurface::set_size(PixelSize size) {
    if (view_.superview != nil) place(view_, view_.superview, size);
    [[view_ openGLContext] update];
    size_ = size;
    return true;
}

std::optional<float> CocoaSurface::backing_scale() const noexcept {
    // Before the view is in the host's view, the host's window is the one it will be in.
    NSWindow* window = view_.window != nil ? view_.window : host_.window;
    if (window == nil) return std::nullopt;
    return static_cast<float>(window.backingScaleFactor);
}

void CocoaSurface::arm_timer(std::optional<Clock::time_point> due) noexcept {
    if (timer_ == nil || !due) return;  // none asked for: the period holds
    const double wait = std::chrono::duration<double>(*due - Clock::now()).count();
    [timer_ setFireDate:[NSDate dateWithTimeIntervalSinceNow:std::max(0.0, wait)]];
}

// The mouse goes to ImGui's macOS backend, with the two things it leaves out: the position at a
// press (it sets it only on moves) and the mouse leaving the view. The backend holds the buttons
// for the next frame of any window; each event runs this window's frame at once.
void CocoaSurface::mouse(NSEvent* event, cocoa::Mouse kind) {
    if (client_ == nullptr) return;
    InputEvent input;
    {
        GuiCurrent current(*gui_);
        switch (kind) {
            case cocoa::Mouse::press:
            case cocoa::Mouse::release:
                input.kind = InputEvent::Kind::button;
                input.button = static_cast<int>(event.buttonNumber);
                input.down = kind == cocoa::Mouse::press;
                input.toolkit_has_it = true;
                if (input.down) input.pointer = point_in(view_, event);
                (void)ImGui_ImplOSX_HandleEvent(event, view_);
                break;
            case cocoa::Mouse::move:
                input.kind = InputEvent::Kind::pointer;
                input.pointer = point_in(view_, event);
                (void)ImGui_ImplOSX_HandleEvent(event, view_);
                break;
            case cocoa::Mouse::scroll:
                input.kind = InputEvent::Kind::other;
                (void)ImGui_ImplOSX_HandleEvent(event, view_);
                break;
            case cocoa::Mouse::enter:
                input.kind = InputEvent::Kind::pointer;
                input.pointer = point_in(view_, event);
                break;
            case cocoa::Mouse::exit:
                input.kind = InputEvent::Kind::pointer_left;
                break;
        }
    }
    client_->input(input);
}

}  // namespace

std::unique_ptr<Surface> Surface::create(void* parent, PixelSize size) {
    // AppKit may only be used on the main thread, where hosts call their plug-in's views.
    if (parent == nullptr || ![NSThread isMainThread]) return nullptr;
    NSView* host = cocoa::view_of(parent);
    if (![host isKindOfClass:[NSView class]]) return nullptr;
    PeloraEditorGLView* view = make_view(size);
    if (view == nil) return nullptr;
    return std::make_unique<CocoaSurface>(host, view, size);
}

}  // namespace pelora::shell
