// GNUstep's NSView (the declarations the cross-check compiles against), with the methods of
// Apple's NSView that GNUstep 0.29 lacks. Written from Apple's AppKit reference (the
// declarations as documented, with the release that added each); no file on this machine states
// them.
#pragma once

#include_next <AppKit/NSView.h>

@class NSTrackingArea;

@interface NSView (AppleAppKit)
// macOS 10.7: the view's surface at the display's full pixel density.
@property BOOL wantsBestResolutionOpenGLSurface;
// macOS 10.7: points to backing-store pixels.
- (NSRect)convertRectToBacking:(NSRect)rect;
// macOS 10.5.
- (void)addTrackingArea:(NSTrackingArea*)trackingArea;
- (void)removeTrackingArea:(NSTrackingArea*)trackingArea;
// macOS 10.7: sent when the backing scale factor or colour space changes.
- (void)viewDidChangeBackingProperties;
@end
