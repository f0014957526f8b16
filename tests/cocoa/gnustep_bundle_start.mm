// The bundle built for GNUstep (CMakeLists.txt) is loaded by pelora-host, which knows nothing of
// the stand-ins the test needs: the bundle sets them up itself. When it is loaded, before the
// host starts the application: the defaults GNUstep reads at its start. When the application
// finishes launching, which pelora-host makes happen before it opens its window: the stand-ins
// (gnustep_stand_ins.mm), once GNUstep's X11 back end, one of whose classes they patch, is
// loaded; and an application delegate for the one thing GNUstep does there that AppKit does not:
// it opens each name on the command line (the bundle's, for pelora-host) as a document, and
// without a delegate that takes it, it stops at a modal alert. Apple's AppKit opens documents
// only when Launch Services asks it to.
#import <Cocoa/Cocoa.h>

namespace pelora::testing_host {
void install_gnustep_stand_ins();  // gnustep_stand_ins.mm
}  // namespace pelora::testing_host

@interface PeloraGnustepBundleStart : NSObject
@end

@implementation PeloraGnustepBundleStart
+ (void)load {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    // No window manager runs on Xvfb: GNUstep draws the window's title bar itself.
    [[NSUserDefaults standardUserDefaults]
        registerDefaults:[NSDictionary dictionaryWithObject:@"NO"
                                                     forKey:@"GSX11HandlesWindowDecorations"]];
    [[NSNotificationCenter defaultCenter] addObserver:self
                                             selector:@selector(applicationWillFinishLaunching:)
                                                 name:NSApplicationWillFinishLaunchingNotification
                                               object:nil];
    [pool release];
}

+ (void)applicationWillFinishLaunching:(NSNotification*)notification {
    (void)notification;
    pelora::testing_host::install_gnustep_stand_ins();
    static PeloraGnustepBundleStart* const delegate = [[PeloraGnustepBundleStart alloc] init];
    [NSApp setDelegate:delegate];
}

/// The names on the command line: taken, and nothing done with them.
- (BOOL)application:(NSApplication*)application openFile:(NSString*)name {
    (void)application;
    (void)name;
    return YES;
}
@end
