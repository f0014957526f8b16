// Apple's values of the AppKit and Objective-C declarations that the Cocoa shell's compiled code
// depends on, as Apple's AppKit reference and objc.h give them (no file on this machine states
// them). scripts/check-macos-bundle.py compiles this with the flags of the cross-compiled
// surface.mm, against GNUstep's headers and our overlay (README.md): a value where
// GNUstep's differs from Apple's and the overlay does not put Apple's in its place fails here.
#import <Cocoa/Cocoa.h>

#include <cstdint>
#include <type_traits>

// What src/shell/cocoa/surface.mm asks of NSOpenGLPixelFormat and NSOpenGLContext.
static_assert(NSOpenGLPFADoubleBuffer == 5);
static_assert(NSOpenGLPFAColorSize == 8);
static_assert(NSOpenGLPFAAlphaSize == 11);
static_assert(NSOpenGLPFAOpenGLProfile == 99);
static_assert(NSOpenGLProfileVersion3_2Core == 0x3200);
static_assert(NSOpenGLCPSwapInterval == 222);
static_assert(sizeof(NSOpenGLPixelFormatAttribute) == sizeof(std::uint32_t));

// Its tracking area's options (GNUstep's differ from NSTrackingActiveWhenFirstResponder on).
static_assert(NSTrackingMouseEnteredAndExited == 0x01);
static_assert(NSTrackingMouseMoved == 0x02);
static_assert(NSTrackingActiveInActiveApp == 0x40);
static_assert(NSTrackingInVisibleRect == 0x200);

// Its view's autoresizing mask.
static_assert(NSViewMaxXMargin == 4);
static_assert(NSViewMinYMargin == 8);
static_assert(NSViewMaxYMargin == 32);

// The types that reach the methods' type encodings and the registers of a message send: BOOL is
// bool on arm64 and signed char on x86_64; NSInteger and CGFloat are 64-bit; NSRect is four
// doubles (returned in memory on x86_64: objc_msgSend_stret).
#if defined(__aarch64__)
static_assert(std::is_same_v<BOOL, bool>);
#else
static_assert(std::is_same_v<BOOL, signed char>);
#endif
static_assert(sizeof(NSInteger) == 8 && std::is_signed_v<NSInteger>);
static_assert(sizeof(NSUInteger) == 8);
static_assert(std::is_same_v<CGFloat, double>);
static_assert(sizeof(NSRect) == 4 * sizeof(double));
