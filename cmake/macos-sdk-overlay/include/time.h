// musl's <time.h> with Apple's clock identifiers. Checked against librust-libc-dev,
// libc-0.2.139: src/unix/bsd/apple/mod.rs; clocks it does not give are left undefined.
#ifndef PELORA_OVERLAY_TIME_H
#define PELORA_OVERLAY_TIME_H
#include_next <time.h>

#undef CLOCK_REALTIME
#undef CLOCK_MONOTONIC
#undef CLOCK_PROCESS_CPUTIME_ID
#undef CLOCK_THREAD_CPUTIME_ID
#undef CLOCK_MONOTONIC_RAW
#undef CLOCK_REALTIME_COARSE
#undef CLOCK_MONOTONIC_COARSE
#undef CLOCK_BOOTTIME
#undef CLOCK_REALTIME_ALARM
#undef CLOCK_BOOTTIME_ALARM
#undef CLOCK_SGI_CYCLE
#undef CLOCK_TAI

#define CLOCK_MONOTONIC 6
#define CLOCK_MONOTONIC_RAW 4
#define CLOCK_MONOTONIC_RAW_APPROX 5
#define CLOCK_PROCESS_CPUTIME_ID 12
#define CLOCK_REALTIME 0
#define CLOCK_THREAD_CPUTIME_ID 16
#define CLOCK_UPTIME_RAW 8
#define CLOCK_UPTIME_RAW_APPROX 9

#endif
