// Apple's headers declare the POSIX and BSD interfaces by default, also under a strict C or C++
// standard mode; musl shows them only on request.
#ifndef _BSD_SOURCE
#define _BSD_SOURCE 1
#endif
#ifndef _XOPEN_SOURCE
#define _XOPEN_SOURCE 700
#endif
#include_next <features.h>

// The deployment target in the form Apple's availability headers give it, which libraries test
// (nlohmann/json leaves std::filesystem out below 10.15 by it): clang states the target itself.
#if !defined(__MAC_OS_X_VERSION_MIN_REQUIRED) && \
    defined(__ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__)
#define __MAC_OS_X_VERSION_MIN_REQUIRED __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__
#endif
