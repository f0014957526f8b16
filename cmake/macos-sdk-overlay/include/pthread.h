// musl's <pthread.h> with Apple's constants and static initialisers, and Apple's one-argument
// pthread_setname_np (it names the calling thread). Checked against librust-libc-dev,
// libc-0.2.139/src/unix/bsd/apple/mod.rs (PTHREAD_*, the _PTHREAD_*_SIG_init signatures,
// pthread_setname_np). The structure types come from bits/alltypes.h of this overlay.
#ifndef PELORA_OVERLAY_PTHREAD_H
#define PELORA_OVERLAY_PTHREAD_H
#include_next <pthread.h>

#undef PTHREAD_CREATE_JOINABLE
#undef PTHREAD_CREATE_DETACHED
#define PTHREAD_CREATE_JOINABLE 1
#define PTHREAD_CREATE_DETACHED 2

#undef PTHREAD_MUTEX_NORMAL
#undef PTHREAD_MUTEX_ERRORCHECK
#undef PTHREAD_MUTEX_RECURSIVE
#undef PTHREAD_MUTEX_DEFAULT
#define PTHREAD_MUTEX_NORMAL 0
#define PTHREAD_MUTEX_ERRORCHECK 1
#define PTHREAD_MUTEX_RECURSIVE 2
#define PTHREAD_MUTEX_DEFAULT PTHREAD_MUTEX_NORMAL

#undef PTHREAD_PROCESS_PRIVATE
#undef PTHREAD_PROCESS_SHARED
#define PTHREAD_PROCESS_PRIVATE 2
#define PTHREAD_PROCESS_SHARED 1

#undef PTHREAD_MUTEX_INITIALIZER
#undef PTHREAD_COND_INITIALIZER
#undef PTHREAD_RWLOCK_INITIALIZER
#define PTHREAD_MUTEX_INITIALIZER \
    {                             \
        0x32AAABA7, {             \
            0                     \
        }                         \
    }
#define PTHREAD_COND_INITIALIZER \
    {                            \
        0x3CB0B1BB, {            \
            0                    \
        }                        \
    }
#define PTHREAD_RWLOCK_INITIALIZER \
    {                              \
        0x2DA8B3B4, {              \
            0                      \
        }                          \
    }
#undef PTHREAD_ONCE_INIT
#define PTHREAD_ONCE_INIT \
    {                     \
        0x30B1BCBA, {     \
            0             \
        }                 \
    }  // unchecked, as pthread_once_t (README.md)

// musl's mutex-protocol, robustness, scope, scheduling and cancellation constants stay undefined:
// no file here states Apple's values.
#undef PTHREAD_PRIO_NONE
#undef PTHREAD_PRIO_INHERIT
#undef PTHREAD_PRIO_PROTECT
#undef PTHREAD_MUTEX_STALLED
#undef PTHREAD_MUTEX_ROBUST
#undef PTHREAD_SCOPE_SYSTEM
#undef PTHREAD_SCOPE_PROCESS
#undef PTHREAD_INHERIT_SCHED
#undef PTHREAD_EXPLICIT_SCHED
#undef PTHREAD_CANCEL_ENABLE
#undef PTHREAD_CANCEL_DISABLE
#undef PTHREAD_CANCEL_DEFERRED
#undef PTHREAD_CANCEL_ASYNCHRONOUS
#undef PTHREAD_CANCELED
#undef PTHREAD_BARRIER_SERIAL_THREAD

#ifdef __cplusplus
extern "C" {
#endif
int pthread_setname_np(const char*);
// Apple's wait with a relative timeout (Boost.Asio uses it); unchecked (README.md).
int pthread_cond_timedwait_relative_np(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
#ifdef __cplusplus
}
#endif
#endif
