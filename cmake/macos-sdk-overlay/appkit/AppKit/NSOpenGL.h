// GNUstep's NSOpenGL classes (the declarations the cross-check compiles against), with Apple's
// declarations where GNUstep's differ. Written from Apple's AppKit reference; no file on this
// machine states them (appkit_check.mm pins the values).
#pragma once

#include <stdint.h>

// GNUstep's -[NSOpenGLContext setValues:forParameter:] takes const long*; Apple's takes
// const GLint* (a 32-bit int): its declaration goes under another name and Apple's is declared
// below.
#define setValues setValues_gnustep
#include_next <AppKit/NSOpenGL.h>
#undef setValues

@interface NSOpenGLContext (AppleAppKit)
- (void)setValues:(const int32_t*)vals forParameter:(NSOpenGLContextParameter)param;
@end

// Missing from GNUstep (it knows no OpenGL profiles): the pixel format attribute that asks for
// a profile, and the core profile of OpenGL 3.2 (macOS 10.7).
enum : uint32_t {
    NSOpenGLPFAOpenGLProfile = 99,
    NSOpenGLProfileVersion3_2Core = 0x3200,
};
