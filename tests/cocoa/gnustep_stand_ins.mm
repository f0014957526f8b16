// What the Cocoa shell and ImGui's macOS backend call that GNUstep 0.29 does not implement,
// defined for the test run only (src/shell/cocoa/appkit_differences.h declares the AppKit
// ones). Each stands in for a feature GNUstep lacks; none pretends to be Apple's.
#import <Cocoa/Cocoa.h>

#include <objc/runtime.h>

#include <imgui.h>

#include "gnustep_host.hpp"

#import "gnustep/GameController/GameController.h"
#include "shell/cocoa/appkit_differences.h"

// No game controllers (see gnustep/README.md).
@implementation GCController
+ (GCController*)current {
    return nil;
}
+ (NSArray*)controllers {
    return nil;
}
- (GCExtendedGamepad*)extendedGamepad {
    return nil;
}
@end

// GNUstep has no backing store of another density, no tracking areas (so no mouse-moved
// events), and never changes backing properties.
@implementation NSView (AppleAppKitOnly)
- (BOOL)wantsBestResolutionOpenGLSurface {
    return YES;
}
- (void)setWantsBestResolutionOpenGLSurface:(BOOL)wants {
    (void)wants;
}
- (NSRect)convertRectToBacking:(NSRect)rect {
    return rect;
}
- (void)addTrackingArea:(NSTrackingArea*)area {
    (void)area;
}
- (void)removeTrackingArea:(NSTrackingArea*)area {
    (void)area;
}
- (void)viewDidChangeBackingProperties {
}
@end

namespace {

void ignore_parameter(id, SEL, const long*, NSOpenGLContextParameter) {}

// ImGui's focus observer (renamed for this build, see CMakeLists.txt) calls ImGui::GetIO() on the
// current context. A call with none current would crash: it is counted instead, so that a test
// can tell. Without ARC (GCC's runtime has none) the backend's Shutdown cannot free the observer,
// so here it outlives the windows, unlike on macOS; its calls after the last window are not ours.
unsigned long focus_events_without_context_count = 0;
IMP observer_became_active = nullptr;
IMP observer_became_inactive = nullptr;

// GNUstep numbers mouse buttons as X does (left 1, middle 2, right 3); Apple's buttonNumber,
// which the shell and the backend read, is 0 for the left button, 1 for the right, 2 for others.
IMP event_button_number = nullptr;

NSInteger apple_button_number(id self, SEL selector) {
    const auto x_button =
        reinterpret_cast<NSInteger (*)(id, SEL)>(event_button_number)(self, selector);
    switch (x_button) {
        case 1:
            return 0;
        case 3:
            return 1;
        default:
            return x_button > 0 ? x_button - 1 : x_button;
    }
}

unsigned long repaint_timer_calls_count = 0;
IMP view_repaint_timer_fired = nullptr;

void count_repaint_timer_call(id self, SEL selector, NSTimer* timer) {
    ++repaint_timer_calls_count;
    reinterpret_cast<void (*)(id, SEL, NSTimer*)>(view_repaint_timer_fired)(self, selector, timer);
}

void call_if_context(IMP original, id self, SEL selector, NSNotification* notification) {
    if (ImGui::GetCurrentContext() == nullptr) {
        ++focus_events_without_context_count;
        return;
    }
    reinterpret_cast<void (*)(id, SEL, NSNotification*)>(original)(self, selector, notification);
}
void became_active(id self, SEL selector, NSNotification* notification) {
    call_if_context(observer_became_active, self, selector, notification);
}
void became_inactive(id self, SEL selector, NSNotification* notification) {
    call_if_context(observer_became_inactive, self, selector, notification);
}

}  // namespace

namespace pelora::testing_host {

/// GNUstep's GLX context (XGGLContext, in its X11 back end, loaded at run time) raises "not
/// implemented" for setValues:forParameter:, with which the shell turns off waiting for vblank.
void install_gnustep_stand_ins() {
    if (Class context = objc_getClass("XGGLContext"); context != Nil)
        class_replaceMethod(context, @selector(setValues:forParameter:),
                            reinterpret_cast<IMP>(ignore_parameter), "v@:^li");
    event_button_number = class_replaceMethod([NSEvent class], @selector(buttonNumber),
                                              reinterpret_cast<IMP>(apple_button_number), "q@:");
    if (Class view = objc_getClass(PELORA_EDITOR_VIEW_CLASS); view != Nil)
        view_repaint_timer_fired =
            class_replaceMethod(view, @selector(repaintTimerFired:),
                                reinterpret_cast<IMP>(count_repaint_timer_call), "v@:@");
    if (Class observer = objc_getClass(PELORA_FOCUS_OBSERVER_CLASS); observer != Nil) {
        observer_became_active =
            class_replaceMethod(observer, @selector(onApplicationBecomeActive:),
                                reinterpret_cast<IMP>(became_active), "v@:@");
        observer_became_inactive =
            class_replaceMethod(observer, @selector(onApplicationBecomeInactive:),
                                reinterpret_cast<IMP>(became_inactive), "v@:@");
    }
}

unsigned long GnustepHost::repaint_timer_calls() {
    return repaint_timer_calls_count;
}

unsigned long GnustepHost::focus_events_without_context() {
    return focus_events_without_context_count;
}

}  // namespace pelora::testing_host
