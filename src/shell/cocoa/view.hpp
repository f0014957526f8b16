// The editor's own view on macOS, and the one interface through which it reports what AppKit
// sends it: to the surface that owns it (surface.mm), which turns it into the window's events.
//
// Objective-C objects here are managed by ARC (the Cocoa files are built with -fobjc-arc). The
// view holds a plain pointer back to its owner, cleared by the owner before it goes, so that an
// event or a timer that still reaches the view afterwards does nothing. [ui-thread]: AppKit
// calls all of this on the main thread, which is the host's UI thread.
#pragma once

#import <Cocoa/Cocoa.h>

#include "shell/cocoa/appkit_differences.h"

namespace pelora::shell::cocoa {

/// The mouse events the view receives.
enum class Mouse { press, release, move, scroll, enter, exit };

/// What the view reports to its owner.
class ViewClient {
  public:
    virtual void mouse(NSEvent* event, Mouse kind) = 0;
    virtual void timer_fired() = 0;
    /// AppKit asks the view to draw (drawRect:).
    virtual void draw() = 0;
    /// Another window, or another display under the same window: the pixel density may differ.
    virtual void backing_changed() = 0;

  protected:
    ~ViewClient() = default;
};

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

}  // namespace pelora::shell::cocoa

// An NSOpenGLView (which keeps its GL surface attached to the view as a layer-backed view
// needs), added as a subview of the host's view. It never becomes first responder: the host
// keeps the keyboard. Its class name is made unique per build (see src/shell/CMakeLists.txt),
// since Objective-C classes share one namespace per process.
@interface PeloraEditorGLView : NSOpenGLView {
    pelora::shell::cocoa::ViewClient* owner_;  // not owned; null once the owner has let go
}
- (void)setOwner:(pelora::shell::cocoa::ViewClient*)owner;
- (void)repaintTimerFired:(NSTimer*)timer;
@end
