// The view's side: what AppKit sends our view, handed to its window. The mouse goes to ImGui's
// macOS backend, with the two things it leaves out: the position at a press (it sets it only
// on moves) and the mouse leaving the view. Each event runs the window's frame at once (see
// editor_window.mm on the backend's shared button state).
#include <cfloat>
#include <cstddef>

#import <Cocoa/Cocoa.h>

#include <imgui.h>
#include <imgui_impl_osx.h>

#include "shell/cocoa/editor_window_native.hpp"

namespace pelora::shell {
namespace {

/// Where the event happened, in the view's points from its top-left corner, as ImGui counts.
ImVec2 point_in(NSView* view, NSEvent* event) {
    const NSPoint point = [view convertPoint:event.locationInWindow fromView:nil];
    return ImVec2(static_cast<float>(point.x),
                  static_cast<float>(view.bounds.size.height - point.y));
}

}  // namespace

void EditorWindow::Native::input(EditorWindow& window, const cocoa::InputEvent& event) {
    window.handle_event(&event);
}

void EditorWindow::handle_event(const void* raw) {
    const auto& input = *static_cast<const cocoa::InputEvent*>(raw);
    NSEvent* event = input.event;
    NSView* view = native_->view;
    {
        cocoa::GuiCurrent current(gui_);
        ImGuiIO& io = ImGui::GetIO();
        switch (input.kind) {
            case cocoa::Input::press:
                io.MousePos = point_in(view, event);
                (void)ImGui_ImplOSX_HandleEvent(event, view);
                apply_mouse_button(static_cast<int>(event.buttonNumber), true);
                break;
            case cocoa::Input::release:
                (void)ImGui_ImplOSX_HandleEvent(event, view);
                apply_mouse_button(static_cast<int>(event.buttonNumber), false);
                break;
            case cocoa::Input::move:
            case cocoa::Input::scroll:
                (void)ImGui_ImplOSX_HandleEvent(event, view);
                input_pending_ = true;
                break;
            case cocoa::Input::enter:
                io.MousePos = point_in(view, event);
                input_pending_ = true;
                break;
            case cocoa::Input::exit:
                io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                input_pending_ = true;
                break;
        }
    }
    if (input_pending_) run_frame();
}

void EditorWindow::apply_mouse_button(int button, bool /*down: kept by the backend*/) {
    if (button < 0 || static_cast<std::size_t>(button) >= button_changed_.size()) return;
    const auto index = static_cast<std::size_t>(button);
    // The backend holds the button for the next frame of any window; a second change before
    // our frame must not overwrite the first.
    if (button_changed_[index]) run_frame();
    button_changed_[index] = true;
    input_pending_ = true;
}

}  // namespace pelora::shell

using pelora::shell::EditorWindow;
using pelora::shell::cocoa::Input;

static void forward(EditorWindow* owner, NSEvent* event, Input kind) {
    if (owner != nullptr) EditorWindow::Native::input(*owner, {event, kind});
}

@implementation PeloraEditorGLView

- (void)setOwner:(EditorWindow*)owner {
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
    if (owner_ != nullptr) EditorWindow::Native::draw(*owner_);
}

- (void)repaintTimerFired:(NSTimer*)timer {
    if (owner_ != nullptr) EditorWindow::Native::timer_fired(*owner_);
}

// Another window, or another display under the same window: the pixel density may differ.
- (void)viewDidMoveToWindow {
    [super viewDidMoveToWindow];
    if (owner_ != nullptr) EditorWindow::Native::backing_changed(*owner_);
}
- (void)viewDidChangeBackingProperties {
    [super viewDidChangeBackingProperties];
    if (owner_ != nullptr) EditorWindow::Native::backing_changed(*owner_);
}

- (void)mouseDown:(NSEvent*)event {
    forward(owner_, event, Input::press);
}
- (void)rightMouseDown:(NSEvent*)event {
    forward(owner_, event, Input::press);
}
- (void)otherMouseDown:(NSEvent*)event {
    forward(owner_, event, Input::press);
}
- (void)mouseUp:(NSEvent*)event {
    forward(owner_, event, Input::release);
}
- (void)rightMouseUp:(NSEvent*)event {
    forward(owner_, event, Input::release);
}
- (void)otherMouseUp:(NSEvent*)event {
    forward(owner_, event, Input::release);
}
- (void)mouseMoved:(NSEvent*)event {
    forward(owner_, event, Input::move);
}
- (void)mouseDragged:(NSEvent*)event {
    forward(owner_, event, Input::move);
}
- (void)rightMouseDragged:(NSEvent*)event {
    forward(owner_, event, Input::move);
}
- (void)otherMouseDragged:(NSEvent*)event {
    forward(owner_, event, Input::move);
}
- (void)scrollWheel:(NSEvent*)event {
    forward(owner_, event, Input::scroll);
}
- (void)mouseEntered:(NSEvent*)event {
    forward(owner_, event, Input::enter);
}
- (void)mouseExited:(NSEvent*)event {
    forward(owner_, event, Input::exit);
}

@end
