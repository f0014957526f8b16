// Stand-in for compiling ImGui's macOS backend against GNUstep (see ../README.md): Mach's
// absolute time as nanoseconds of the monotonic clock.
#pragma once

#include <stdint.h>
#include <time.h>

struct mach_timebase_info {
    uint32_t numer;
    uint32_t denom;
};

static inline int mach_timebase_info(struct mach_timebase_info* info) {
    info->numer = 1;
    info->denom = 1;
    return 0;
}

static inline uint64_t mach_absolute_time(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}
