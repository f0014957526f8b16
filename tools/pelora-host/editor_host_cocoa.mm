// The editor host on macOS: an NSWindow "Pelora Send" (titled, closable, not resizable) whose
// content view is the parent the view embeds into ("NSView"), and the application's event loop
// run on the calling thread, the main one, until the window is closed or the caller says stop.
// A macOS host hands the view no run loop: the editor drives itself with a timer on the main run
// loop, which this loop runs while it waits for events.
//
// Compiled with ARC on a Mac. tests/cocoa also compiles it for GNUstep on Linux, on GCC's
// Objective-C runtime, which has no ARC: there the objects this file owns are released by hand
// (let_go), and the autorelease pools are NSAutoreleasePool underneath.
#include "tools/pelora-host/editor_host.hpp"

#import <Cocoa/Cocoa.h>

#include "tools/pelora-host/hosted_view.hpp"
#include "vst3/ref_count.hpp"

/// Tells the host's loop that the user closed the window.
@interface PeloraHostWindowWatcher : NSObject <NSWindowDelegate> {
  @public
    BOOL closed;
}
@end

@implementation PeloraHostWindowWatcher
- (void)windowWillClose:(NSNotification*)notification {
    (void)notification;
    closed = YES;
}
@end

namespace pelora::host {
namespace {

/// The longest the loop waits for an event before it asks `stop()` again.
constexpr NSTimeInterval STOP_CHECK_PERIOD = 0.1;

/// Drops the reference this file took with alloc; under ARC the assignment does it.
template <typename Object>
void let_go(Object*& object) {
#if !__has_feature(objc_arc)
    [object release];
#endif
    object = nil;
}

/// The host's side of the view. The window keeps the size the view first reported, and a
/// macOS frame answers no run loop.
class WindowFrame final : public vst3::IPlugFrame {
  public:
    vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* size) override {
        return view == nullptr || size == nullptr ? vst3::kInvalidArgument : vst3::kResultFalse;
    }
    vst3::tresult queryInterface(const vst3::TUID queried, void** obj) override {
        return vst3::query_interface(this, queried, obj, vst3::Answer<vst3::IPlugFrame>{});
    }
    vst3::uint32 addRef() override { return 1; }  // lives as long as the window's state
    vst3::uint32 release() override { return 1; }
};

// ARC's bridged cast, from an object to a plain pointer, has the form of a C cast.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wold-style-cast"
void* parent_of(NSWindow* window) noexcept {
    return (__bridge void*)[window contentView];
}
#pragma clang diagnostic pop

/// The application, made once per process: a program started from a terminal is no app bundle,
/// and without a regular activation policy its window would get no Dock icon, no menu bar and
/// stay behind the terminal. GNUstep's applications are always regular.
void start_application() {
    static const bool started = [] {
        [NSApplication sharedApplication];
#if !defined(GNUSTEP)
        [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
#endif
        [NSApp finishLaunching];
        return true;
    }();
    (void)started;
}

}  // namespace

struct EditorHost::State {
    NSWindow* window = nil;
    PeloraHostWindowWatcher* watcher = nil;
    WindowFrame frame;
    std::unique_ptr<HostedView> view;

    ~State() {
        @autoreleasepool {
            view.reset();  // before its parent goes
            if (window != nil) {
                [window setDelegate:nil];
                [window close];  // nothing happens if the user closed it already
            }
            let_go(window);
            let_go(watcher);
        }
    }

    [[nodiscard]] bool closed() const noexcept { return watcher != nil && watcher->closed; }
};

std::unique_ptr<EditorHost> EditorHost::open(vst3::IEditController& controller,
                                             std::string& error) {
    @autoreleasepool {
        auto state = std::make_unique<State>();
        state->view = HostedView::create(controller, vst3::kPlatformTypeNSView, error);
        if (!state->view) return nullptr;
        const vst3::ViewRect& size = state->view->size();
        start_application();
        // An NSView's size is in points, as the view reports it.
        state->window = [[NSWindow alloc]
            initWithContentRect:NSMakeRect(0, 0, size.width(), size.height())
                      styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                NSWindowStyleMaskMiniaturizable
                        backing:NSBackingStoreBuffered
                          defer:NO];
        NSWindow* window = state->window;
        if (window == nil) {
            error = "cannot create the window";
            return nullptr;
        }
        [window setReleasedWhenClosed:NO];  // the state releases it, after the view has gone
        [window setTitle:@"Pelora Send"];
        state->watcher = [[PeloraHostWindowWatcher alloc] init];
        [window setDelegate:state->watcher];
        [window center];
        [window makeKeyAndOrderFront:nil];
        [NSApp activateIgnoringOtherApps:YES];

        if (!state->view->attach(state->frame, parent_of(window), error)) return nullptr;
        return std::unique_ptr<EditorHost>(new EditorHost(std::move(state)));
    }
}

EditorHost::EditorHost(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

EditorHost::~EditorHost() = default;

void EditorHost::run(const std::function<bool()>& stop) {
    // Waiting for the next event runs the main run loop, and with it the editor's timer.
    while (!state_->closed() && !stop()) {
        @autoreleasepool {
            NSEvent* event =
                [NSApp nextEventMatchingMask:NSUIntegerMax
                                   untilDate:[NSDate dateWithTimeIntervalSinceNow:STOP_CHECK_PERIOD]
                                      inMode:NSDefaultRunLoopMode
                                     dequeue:YES];
            if (event != nil) [NSApp sendEvent:event];
        }
    }
}

}  // namespace pelora::host
