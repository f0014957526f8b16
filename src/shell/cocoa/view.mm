// The editor's view: what AppKit sends it goes to its owner, as it comes.
#include "shell/cocoa/view.hpp"

using pelora::shell::cocoa::Mouse;
using pelora::shell::cocoa::ViewClient;

static void forward(ViewClient* owner, NSEvent* event, Mouse kind) {
    if (owner != nullptr) owner->mouse(event, kind);
}

@implementation PeloraEditorGLView

- (void)setOwner:(ViewClient*)owner {
    owner_ = owner;
}

// The host keeps the keyboard; the first click into an inactive host window is a click too.
- (BOOL)acceptsFirstResponder {
    return NO;
}
- (BOOL)acceptsFirstMouse:(NSEvent*)event {
    return YES;
}
- (BOOL)mouseDownCanMoveWindow {
    return NO;
}

- (void)drawRect:(NSRect)dirty {
    if (owner_ != nullptr) owner_->draw();
}

- (void)repaintTimerFired:(NSTimer*)timer {
    if (owner_ != nullptr) owner_->timer_fired();
}

- (void)viewDidMoveToWindow {
    [super viewDidMoveToWindow];
    if (owner_ != nullptr) owner_->backing_changed();
}
- (void)viewDidChangeBackingProperties {
    [super viewDidChangeBackingProperties];
    if (owner_ != nullptr) owner_->backing_changed();
}

- (void)mouseDown:(NSEvent*)event {
    forward(owner_, event, Mouse::press);
}
- (void)rightMouseDown:(NSEvent*)event {
    forward(owner_, event, Mouse::press);
}
- (void)otherMouseDown:(NSEvent*)event {
    forward(owner_, event, Mouse::press);
}
- (void)mouseUp:(NSEvent*)event {
    forward(owner_, event, Mouse::release);
}
- (void)rightMouseUp:(NSEvent*)event {
    forward(owner_, event, Mouse::release);
}
- (void)otherMouseUp:(NSEvent*)event {
    forward(owner_, event, Mouse::release);
}
- (void)mouseMoved:(NSEvent*)event {
    forward(owner_, event, Mouse::move);
}
- (void)mouseDragged:(NSEvent*)event {
    forward(owner_, event, Mouse::move);
}
- (void)rightMouseDragged:(NSEvent*)event {
    forward(owner_, event, Mouse::move);
}
- (void)otherMouseDragged:(NSEvent*)event {
    forward(owner_, event, Mouse::move);
}
- (void)scrollWheel:(NSEvent*)event {
    forward(owner_, event, Mouse::scroll);
}
- (void)mouseEntered:(NSEvent*)event {
    forward(owner_, event, Mouse::enter);
}
- (void)mouseExited:(NSEvent*)event {
    forward(owner_, event, Mouse::exit);
}

@end
