// The editor's window on macOS: our NSOpenGLView as a subview of the host's NSView, with an
// OpenGL 3.2 core context, drawn through Dear ImGui's own macOS platform backend and its OpenGL 3
// renderer. macOS hosts offer no run loop interface: the view drives itself with a timer on the
// main run loop (in the common modes, so that it keeps running while a menu is tracked, a window
// is live-resized or a modal panel is up), and each frame moves the timer's next firing to the
// repaint the frame asked for.
//
// Sizes: Cocoa counts view sizes in points, and so do VST3 hosts on macOS; PixelSize holds
// points here. The host window's backing scale factor (2 on Retina displays) turns them into
// pixels for GL and the font atlas only, and it follows the window from display to display.
//
// ImGui 1.86's macOS backend, and what this file does about it:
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
//   (cocoa::GuiCurrent).
// - It would set the mouse cursor in every frame, even while the mouse is over the host's own
//   views. The editor needs no cursor but the arrow: cursor changes are switched off.
// - Its Objective-C classes, like our view's, get per-build names (src/shell/CMakeLists.txt).
#include "shell/editor_window.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#import <Cocoa/Cocoa.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_osx.h>

#include "shell/cocoa/appkit_differences.h"
#include "shell/cocoa/editor_window_native.hpp"
#include "shell/editor_window_common.hpp"

namespace pelora::shell {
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

// ---- GL ---------------------------------------------------------------------------------------
/// Our GL context current for a scope; whatever was current before (the host may draw with GL
/// on the same thread) is current again after it.
class GlCurrent {
  public:
    explicit GlCurrent(NSOpenGLContext* ours) : previous_([NSOpenGLContext currentContext]) {
        if (ours != nil && ours != previous_) [ours makeCurrentContext];
    }
    ~GlCurrent() {
        if (previous_ != nil)
            [previous_ makeCurrentContext];
        else
            [NSOpenGLContext clearCurrentContext];
    }
    GlCurrent(const GlCurrent&) = delete;
    GlCurrent& operator=(const GlCurrent&) = delete;

  private:
    NSOpenGLContext* previous_;
};

PixelSize points_for(std::array<double, 2> logical) {
    return {std::max(1, static_cast<int>(std::lround(logical[0]))),
            std::max(1, static_cast<int>(std::lround(logical[1])))};
}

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

}  // namespace

cocoa::GuiCurrent::GuiCurrent(const toolkit::Context& gui) noexcept
    : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(gui.imgui());
}

cocoa::GuiCurrent::~GuiCurrent() {
    ImGui::SetCurrentContext(previous_ != nullptr ? previous_ : newest_open_context());
}

// ---- Opening and closing ----------------------------------------------------------------------
const char* native_platform_type() noexcept {
    return "NSView";
}

std::unique_ptr<EditorWindow> EditorWindow::open(void* parent, std::array<double, 2> logical,
                                                 float /*scale: the host window's own rules*/,
                                                 FrameFunction frame) {
    // AppKit may only be used on the main thread, where hosts call their plug-in's views.
    if (parent == nullptr || ![NSThread isMainThread]) return nullptr;
    NSView* host = cocoa::view_of(parent);
    if (![host isKindOfClass:[NSView class]]) return nullptr;

    const PixelSize size = points_for(logical);
    PeloraEditorGLView* view = make_view(size);
    if (view == nil) return nullptr;
    auto native = std::make_unique<Native>();
    native->view = view;
    const float scale =
        host.window != nil ? static_cast<float>(host.window.backingScaleFactor) : 1.0f;
    std::unique_ptr<EditorWindow> window(
        new EditorWindow(std::move(native), logical, size, scale, std::move(frame)));
    open_contexts().push_back(window->gui_.imgui());
    [window->native_->view setOwner:window.get()];
    if (!Native::start_platform(*window)) return nullptr;

    // The GL context is used only once the view is in the host's view (and so, as a rule, in a
    // window): GNUstep insists on that, and Apple's context then has its drawable at once.
    place(view, host, size);
    [host addSubview:view];
    if (!Native::start_renderer(*window)) return nullptr;
    Native& handles = *window->native_;
    handles.tracking = [[NSTrackingArea alloc]
        initWithRect:NSZeroRect
             options:NSTrackingMouseMoved | NSTrackingMouseEnteredAndExited |
                     NSTrackingActiveInActiveApp | NSTrackingInVisibleRect
               owner:view
            userInfo:nil];
    [view addTrackingArea:handles.tracking];
    handles.timer = [NSTimer timerWithTimeInterval:TIMER_PERIOD
                                            target:view
                                          selector:@selector(repaintTimerFired:)
                                          userInfo:nil
                                           repeats:YES];
    [[NSRunLoop mainRunLoop] addTimer:handles.timer forMode:cocoa::timer_mode()];
    window->run_frame();
    return window;
}

bool EditorWindow::Native::start_platform(EditorWindow& window) {
    Native& handles = *window.native_;
    cocoa::GuiCurrent current(window.gui_);
    handles.platform_started = ImGui_ImplOSX_Init(handles.view);
    // Our view has no subviews of its own: whatever is there now, Init added (the focus-taking
    // KeyEventResponder). It goes before our view is ever in a window.
    for (NSView* added in [handles.view.subviews copy]) [added removeFromSuperview];
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    return handles.platform_started;
}

bool EditorWindow::Native::start_renderer(EditorWindow& window) {
    Native& handles = *window.native_;
    NSOpenGLContext* context = [handles.view openGLContext];
    if (context == nil) return false;
    GlCurrent gl(context);
    cocoa::GuiCurrent current(window.gui_);
    // A flush never waits for the display's refresh on the host's UI thread.
    const cocoa::ContextParameterValue no_wait = 0;
    [context setValues:&no_wait forParameter:NSOpenGLCPSwapInterval];
    handles.renderer_started = ImGui_ImplOpenGL3_Init("#version 150");
    return handles.renderer_started && ImGui_ImplOpenGL3_CreateDeviceObjects();
}

void EditorWindow::NativeDeleter::operator()(Native* native) const noexcept {
    delete native;
}

EditorWindow::~EditorWindow() {
    Native& handles = *native_;
    [handles.view setOwner:nullptr];  // from here on, nothing the view receives reaches us
    [handles.timer invalidate];       // and the run loop lets go of the timer and the view
    handles.timer = nil;
    if (handles.tracking != nil) [handles.view removeTrackingArea:handles.tracking];
    handles.tracking = nil;
    if (handles.renderer_started) {
        GlCurrent gl([handles.view openGLContext]);
        cocoa::GuiCurrent current(gui_);
        ImGui_ImplOpenGL3_Shutdown();
    }
    if (handles.platform_started) {
        cocoa::GuiCurrent current(gui_);
        ImGui_ImplOSX_Shutdown();
    }
    [handles.view removeFromSuperview];
    [handles.view clearGLContext];
    forget_context(gui_.imgui());
}

int EditorWindow::event_fd() const noexcept {
    return -1;  // AppKit delivers the view's events to the view
}

std::uintptr_t EditorWindow::window_id() const noexcept {
    return reinterpret_cast<std::uintptr_t>(cocoa::handle_of(native_->view));
}

// ---- Frames -----------------------------------------------------------------------------------
void EditorWindow::run_frame() {
    Native& handles = *native_;
    const Clock::time_point start = Clock::now();
    {
        GlCurrent gl([handles.view openGLContext]);
        cocoa::GuiCurrent current(gui_);
        ImGui_ImplOpenGL3_NewFrame();  // the device objects exist since open(): no GL here
        // The backend's clock is shared by all windows of the process: the frame's time step is
        // this window's own (lay_out_frame sets it after the backend's).
        ImGui_ImplOSX_NewFrame(handles.view);  // size from the bounds, scale from the window
        // AppKit asks the view to draw (drawRect:), which paints this frame's draw data.
        if (lay_out_frame(start)) [handles.view setNeedsDisplay:YES];
    }
    frame_done();
    Native::schedule(*this);
}

void EditorWindow::paint() {
    Native& handles = *native_;
    NSOpenGLContext* context = [handles.view openGLContext];
    GlCurrent gl(context);
    cocoa::GuiCurrent current(gui_);
    const NSRect pixels = [handles.view convertRectToBacking:handles.view.bounds];
    render_picture({static_cast<int>(std::lround(pixels.size.width)),
                    static_cast<int>(std::lround(pixels.size.height))});
    [context flushBuffer];
}

void EditorWindow::process_events() {
    if (input_pending_) run_frame();  // AppKit hands the view its events itself
}

bool EditorWindow::resize(PixelSize size) {
    if (size.width < 1 || size.height < 1) return false;
    PeloraEditorGLView* view = native_->view;
    if (view.superview != nil) place(view, view.superview, size);
    [[view openGLContext] update];
    return resized(size);
}

bool EditorWindow::embedder_sets_scale() noexcept {
    // On macOS the window's backing scale factor rules, and the view follows it
    // (Native::backing_changed). A host's content scale factor is meant for other systems.
    return false;
}

void EditorWindow::rebuild_fonts(float drawn) {
    GlCurrent gl([native_->view openGLContext]);
    cocoa::GuiCurrent current(gui_);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    gui_.set_scale(drawn);  // the atlas, rasterised for the new pixel density
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

void EditorWindow::Native::schedule(EditorWindow& window) {
    Native& handles = *window.native_;
    if (handles.timer == nil || !window.next_due_) return;  // none asked for: the period holds
    const double wait = std::chrono::duration<double>(*window.next_due_ - Clock::now()).count();
    [handles.timer setFireDate:[NSDate dateWithTimeIntervalSinceNow:std::max(0.0, wait)]];
}

void EditorWindow::Native::timer_fired(EditorWindow& window) {
    window.run_due_frame(TIMER_SLACK);
    schedule(window);  // a timer that came early looks again at the due time
}

void EditorWindow::Native::draw(EditorWindow& window) {
    if (window.native_->renderer_started) window.paint();
}

void EditorWindow::Native::backing_changed(EditorWindow& window) {
    Native& handles = *window.native_;
    NSWindow* host_window = handles.view.window;
    if (host_window == nil || !handles.renderer_started) return;  // not yet, or not any more
    const auto scale = static_cast<float>(host_window.backingScaleFactor);
    if (scale > 0.0f && scale != window.gui_.scale()) window.rebuild_fonts(scale);
    window.must_paint_ = true;
    window.run_frame();
}

}  // namespace pelora::shell
