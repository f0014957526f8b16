// Where GNUstep's AppKit, against which the Cocoa shell is also checked on Linux
// (scripts/check-cocoa.sh), differs from Apple's. Apple's declarations win: nothing here is in
// effect in a build for macOS. Each entry is an Apple declaration that GNUstep 0.29 lacks, or a
// type that the two declare differently; keep the list short and say which is which. The macOS
// cross-check (scripts/cross-check.sh macos) compiles the other branch, Apple's, against GNUstep's
// headers with Apple's declarations in front of them (cmake/macos-sdk-overlay/appkit).
#pragma once

#import <Cocoa/Cocoa.h>

#if defined(GNUSTEP)
#include <GL/gl.h>

// GNUstep knows no OpenGL profiles. Apple's values (NSOpenGL.h).
enum : unsigned { NSOpenGLPFAOpenGLProfile = 99, NSOpenGLProfileVersion3_2Core = 0x3200 };

// Apple's declarations, missing from GNUstep's NSView: only declared here, never defined.
@interface NSView (AppleAppKitOnly)
@property BOOL wantsBestResolutionOpenGLSurface;
- (NSRect)convertRectToBacking:(NSRect)rect;
- (void)addTrackingArea:(NSTrackingArea*)trackingArea;
- (void)removeTrackingArea:(NSTrackingArea*)trackingArea;
- (void)viewDidChangeBackingProperties;
@end

#else
#include <OpenGL/gl3.h>
#endif

namespace pelora::shell::cocoa {
// -[NSOpenGLContext setValues:forParameter:] takes const long* in GNUstep, const GLint* in Apple.
#if defined(GNUSTEP)
using ContextParameterValue = long;
#else
using ContextParameterValue = GLint;
#endif

/// The run loop mode of the repaint timer: on Apple's, the common modes (the default one and
/// those of menu tracking, live resizing and modal panels). GNUstep's run loop takes
/// NSRunLoopCommonModes for one more mode of its own rather than for the set of modes that
/// includes the default one, and a timer added for it never fires there.
inline NSString* timer_mode() noexcept {
#if defined(GNUSTEP)
    return NSDefaultRunLoopMode;
#else
    return NSRunLoopCommonModes;
#endif
}

// NSOpenGLPixelFormatAttribute is uint32_t in Apple's headers and an enum in GNUstep's: every
// entry of an attribute list goes through this cast, which is right for both.
constexpr NSOpenGLPixelFormatAttribute pixel_format_attribute(unsigned value) noexcept {
    return static_cast<NSOpenGLPixelFormatAttribute>(value);
}
}  // namespace pelora::shell::cocoa
