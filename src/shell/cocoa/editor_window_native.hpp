// The Cocoa side of one EditorWindow, shared by its source files: the editor's own view, the
// handles the window keeps, and the calls by which the view hands its events to the window.
//
// Objective-C objects here are managed by ARC (the Cocoa files are built with -fobjc-arc):
// struct Native holds strong references and lets go of them when it is destroyed. The view
// holds a plain pointer back to its window, cleared by the window before it goes, so that an
// event or a timer that still reaches the view afterwards does nothing. [ui-thread]: AppKit
// calls all of this on the main thread, which is the host's UI thread.
#pragma once

#import <Cocoa/Cocoa.h>

#include "shell/cocoa/appkit_differences.h"
#include "shell/editor_window.hpp"

// The editor's view: an NSOpenGLView (which keeps its GL surface attached to the view as a
// layer-backed view needs), added as a subview of the host's view. It never becomes first
// responder: the host keeps the keyboard. Its class name is made unique per build (see
// src/shell/CMakeLists.txt), since Objective-C classes share one namespace per process.
@interface PeloraEditorGLView : NSOpenGLView {
    pelora::shell::EditorWindow* owner_;  // not owned; null once the window has let go
}
- (void)setOwner:(pelora::shell::EditorWindow*)owner;
- (void)repaintTimerFired:(NSTimer*)timer;
@end

namespace pelora::shell {

namespace cocoa {

// ARC's bridged casts, between a plain pointer and an object, have the form of C casts.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wold-style-cast"
inline NSView* view_of(void* handle) noexcept {
    return (__bridge NSView*)handle;
}
inline void* handle_of(NSView* view) noexcept {
    return (__bridge void*)view;
}
#pragma clang diagnostic pop

/// What the view received, as EditorWindow::handle_event sees it.
enum class Input { press, release, move, scroll, enter, exit };
struct InputEvent {
    NSEvent* event;
    Input kind;
};

/// Our ImGui context current for a scope. After it, the previous one is current again or, if
/// there was none, the newest open window's: the macOS backend's focus observer may call
/// ImGui::GetIO() at any time while one of our windows is open.
class GuiCurrent {
  public:
    explicit GuiCurrent(const toolkit::Context& gui) noexcept;
    ~GuiCurrent();
    GuiCurrent(const GuiCurrent&) = delete;
    GuiCurrent& operator=(const GuiCurrent&) = delete;

  private:
    ImGuiContext* previous_;
};

}  // namespace cocoa

struct EditorWindow::Native {
    PeloraEditorGLView* view = nil;
    NSTimer* timer = nil;  // on the main run loop; holds the view until invalidated
    NSTrackingArea* tracking = nil;
    bool platform_started = false;  // ImGui's macOS backend is initialised for our context
    bool renderer_started = false;  // and its OpenGL 3 renderer

    /// Starts ImGui's macOS backend for the window's context and view, before the view is in a
    /// window; false when it fails.
    static bool start_platform(EditorWindow& window);
    /// Starts ImGui's OpenGL 3 renderer in the view's context, once the view is in the host's
    /// view; false when there is no context or the renderer fails.
    static bool start_renderer(EditorWindow& window);
    /// Moves the timer's next firing to the repaint the last frame asked for.
    static void schedule(EditorWindow& window);

    // The view's calls into its window.
    static void input(EditorWindow& window, const cocoa::InputEvent& event);
    static void timer_fired(EditorWindow& window);
    static void draw(EditorWindow& window);
    static void backing_changed(EditorWindow& window);
};

}  // namespace pelora::shell
