// GNUstep's NSTrackingArea (the declarations the cross-check compiles against), with Apple's
// values of the options: GNUstep numbers them on from NSTrackingActiveWhenFirstResponder one bit
// lower than Apple (it leaves out Apple's unused 0x08), so that, compiled against GNUstep's
// values, NSTrackingActiveInActiveApp would ask Apple's AppKit for NSTrackingActiveInKeyWindow.
// Apple's values as its AppKit reference gives them (NSTrackingAreaOptions); no file on this
// machine states them.
#pragma once

#define NSTrackingActiveWhenFirstResponder GSTrackingActiveWhenFirstResponder
#define NSTrackingActiveInKeyWindow GSTrackingActiveInKeyWindow
#define NSTrackingActiveInActiveApp GSTrackingActiveInActiveApp
#define NSTrackingActiveAlways GSTrackingActiveAlways
#define NSTrackingAssumeInside GSTrackingAssumeInside
#define NSTrackingInVisibleRect GSTrackingInVisibleRect
#define NSTrackingEnabledDuringMouseDrag GSTrackingEnabledDuringMouseDrag
#include_next <AppKit/NSTrackingArea.h>
#undef NSTrackingActiveWhenFirstResponder
#undef NSTrackingActiveInKeyWindow
#undef NSTrackingActiveInActiveApp
#undef NSTrackingActiveAlways
#undef NSTrackingAssumeInside
#undef NSTrackingInVisibleRect
#undef NSTrackingEnabledDuringMouseDrag

enum : NSUInteger {
    NSTrackingActiveWhenFirstResponder = 0x10,
    NSTrackingActiveInKeyWindow = 0x20,
    NSTrackingActiveInActiveApp = 0x40,
    NSTrackingActiveAlways = 0x80,
    NSTrackingAssumeInside = 0x100,
    NSTrackingInVisibleRect = 0x200,
    NSTrackingEnabledDuringMouseDrag = 0x400,
};
