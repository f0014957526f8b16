// The GNUstep side of GnustepHost. Built for GCC's Objective-C runtime, which GNUstep uses here:
// no ARC, so the window is retained and released by hand.
#include "gnustep_host.hpp"

#import <Cocoa/Cocoa.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>

#include "x_window_pixels.hpp"

namespace pelora::testing_host {

void install_gnustep_stand_ins();  // gnustep_stand_ins.mm

namespace {

NSWindow* window_of(void* window) {
    return static_cast<NSWindow*>(window);
}

/// One connection to the X server for clicks and captures, for the whole run.
Display* x_display() {
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

void start_application() {
    static const bool started = [] {
        // The tests call AppKit outside the loop's own pools too: this one catches those
        // objects, for the whole run.
        [[NSAutoreleasePool alloc] init];
        // No window manager runs on Xvfb: GNUstep must not wait for one to frame its windows.
        [[NSUserDefaults standardUserDefaults]
            registerDefaults:[NSDictionary dictionaryWithObject:@"NO"
                                                         forKey:@"GSX11HandlesWindowDecorations"]];
        [NSApplication sharedApplication];  // loads GNUstep's X11 back end
        install_gnustep_stand_ins();
        [NSApp finishLaunching];
        return true;
    }();
    (void)started;
}

/// Runs the application's events and timers until `done()` or for `limit`; each event is shown
/// to `seen` once it has been handled.
bool run_events(const std::function<bool()>& done, std::chrono::milliseconds limit,
                const std::function<void(NSEvent*)>& seen) {
    NSDate* until = [NSDate dateWithTimeIntervalSinceNow:static_cast<double>(limit.count()) / 1e3];
    while (!done()) {
        if ([until timeIntervalSinceNow] <= 0) return false;
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        NSEvent* event = [NSApp nextEventMatchingMask:NSAnyEventMask
                                            untilDate:[NSDate dateWithTimeIntervalSinceNow:0.005]
                                               inMode:NSDefaultRunLoopMode
                                              dequeue:YES];
        if (event != nil) {
            [NSApp sendEvent:event];
            seen(event);
        }
        [pool release];
    }
    return true;
}

/// Whether a window of ours is mapped at this point of the X screen.
bool mapped_at(int x, int y) {
    Display* display = x_display();
    Window root = DefaultRootWindow(display);
    Window child = None;
    int child_x = 0;
    int child_y = 0;
    return XTranslateCoordinates(display, root, root, x, y, &child_x, &child_y, &child) != 0 &&
           child != None;
}

}  // namespace

GnustepHost::GnustepHost(int left, int top, int width, int height)
    : left_(left), top_(top), width_(width), height_(height) {
    start_application();
    if (x_display() == nullptr) return;
    // AppKit's screen coordinates start at the bottom-left corner.
    const CGFloat screen_height = [[NSScreen mainScreen] frame].size.height;
    NSWindow* window = [[NSWindow alloc]
        initWithContentRect:NSMakeRect(left, screen_height - top - height, width, height)
                  styleMask:NSBorderlessWindowMask
                    backing:NSBackingStoreBuffered
                      defer:NO];
    if (window == nil) return;
    [window setReleasedWhenClosed:NO];
    [window makeKeyAndOrderFront:nil];
    window_ = window;
    // Mapped: clicks at its place reach it only from then on (no other window is on the screen).
    (void)run_until([&] { return mapped_at(left + width / 2, top + height / 2); },
                    std::chrono::milliseconds(5000));
    run_for(std::chrono::milliseconds(50));  // and exposed
}

GnustepHost::~GnustepHost() {
    if (window_ == nullptr) return;
    [window_of(window_) close];
    [window_of(window_) release];
    run_for(std::chrono::milliseconds(50));
}

void* GnustepHost::parent_view() const noexcept {
    return [window_of(window_) contentView];
}

std::size_t GnustepHost::parent_subviews() const {
    return [[[window_of(window_) contentView] subviews] count];
}

std::size_t GnustepHost::subviews_of_first_subview() const {
    NSArray* subviews = [[window_of(window_) contentView] subviews];
    return [subviews count] == 0 ? 0 : [[[subviews objectAtIndex:0] subviews] count];
}

std::vector<double> GnustepHost::first_subview_frame() const {
    NSView* content = [window_of(window_) contentView];
    NSArray* subviews = [content subviews];
    if ([subviews count] == 0) return {};
    const NSRect frame = [[subviews objectAtIndex:0] frame];
    const double top = [content isFlipped]
                           ? frame.origin.y
                           : [content bounds].size.height - frame.origin.y - frame.size.height;
    return {frame.origin.x, top, frame.size.width, frame.size.height};
}

bool GnustepHost::first_responder_in_first_subview() const {
    NSArray* subviews = [[window_of(window_) contentView] subviews];
    NSResponder* responder = [window_of(window_) firstResponder];
    if ([subviews count] == 0 || ![responder isKindOfClass:[NSView class]]) return false;
    return [static_cast<NSView*>(responder) isDescendantOf:[subviews objectAtIndex:0]];
}

void GnustepHost::post_activation_changes() {
    NSNotificationCenter* centre = [NSNotificationCenter defaultCenter];
    [centre postNotificationName:NSApplicationDidResignActiveNotification object:NSApp];
    [centre postNotificationName:NSApplicationDidBecomeActiveNotification object:NSApp];
}

bool GnustepHost::class_exists(const char* name) {
    return NSClassFromString([NSString stringWithUTF8String:name]) != Nil;
}

void GnustepHost::run_for(std::chrono::milliseconds duration) const {
    (void)run_until([] { return false; }, duration);
}

bool GnustepHost::run_until(const std::function<bool()>& done,
                            std::chrono::milliseconds limit) const {
    return run_events(done, limit, [](NSEvent*) {});
}

bool GnustepHost::click(int x, int y) const {
    Display* display = x_display();
    XTestFakeMotionEvent(display, DefaultScreen(display), left_ + x, top_ + y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    // Held as a hand holds it, until the application has handed the press to this window.
    // GNUstep hands a press into a window that is not key to the window only after it has made
    // it key, and a release that came sooner would go first: on a busy machine that takes long.
    NSWindow* window = window_of(window_);
    bool pressed = false;
    (void)run_events([&] { return pressed; }, std::chrono::milliseconds(3000),
                     [&](NSEvent* event) {
                         pressed = pressed ||
                                   ([event type] == NSLeftMouseDown && [event window] == window);
                     });
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return pressed;
}

std::vector<Rgb> GnustepHost::capture() const {
    Display* display = x_display();
    return read_window_pixels(display, DefaultRootWindow(display), left_, top_, width_, height_);
}

bool GnustepHost::save_png(const std::string& path) const {
    const std::vector<Rgb> pixels = capture();
    return write_png(path, pixels, width_, height_);
}

std::size_t count_near(const std::vector<Rgb>& pixels, Rgb colour, int tolerance) {
    std::size_t count = 0;
    for (const Rgb& p : pixels)
        if (std::abs(p.r - colour.r) < tolerance && std::abs(p.g - colour.g) < tolerance &&
            std::abs(p.b - colour.b) < tolerance)
            ++count;
    return count;
}

}  // namespace pelora::testing_host
