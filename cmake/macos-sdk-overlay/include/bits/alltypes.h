// The system types whose size or signedness on macOS differs from musl's, defined Apple's way
// before musl's own list is read (musl skips a type that is already defined). Checked against
// librust-libc-dev, libc-0.2.139: src/unix/bsd/apple/mod.rs (the scalar types, the pthread
// structures), src/unix/bsd/apple/b64/mod.rs (the 64-bit pthread sizes, pthread_attr_t),
// src/unix/bsd/mod.rs (pthread_t, sa_family_t).
//
// No file on this machine states Apple's mbstate_t (a 128-byte union) or pthread_once_t (the
// signed 16-byte form of the other pthread types), which libc++'s and Boost.Asio's headers need
// complete; README.md lists such unchecked items.
#if defined(__NEED_suseconds_t) && !defined(__DEFINED_suseconds_t)
typedef int suseconds_t;
#define __DEFINED_suseconds_t
#endif
#if defined(__NEED_dev_t) && !defined(__DEFINED_dev_t)
typedef int dev_t;
#define __DEFINED_dev_t
#endif
#if defined(__NEED_mode_t) && !defined(__DEFINED_mode_t)
typedef unsigned short mode_t;
#define __DEFINED_mode_t
#endif
#if defined(__NEED_nlink_t) && !defined(__DEFINED_nlink_t)
typedef unsigned short nlink_t;
#define __DEFINED_nlink_t
#endif
#if defined(__NEED_blksize_t) && !defined(__DEFINED_blksize_t)
typedef int blksize_t;
#define __DEFINED_blksize_t
#endif
#if defined(__NEED_fsblkcnt_t) && !defined(__DEFINED_fsblkcnt_t)
typedef unsigned int fsblkcnt_t;
#define __DEFINED_fsblkcnt_t
#endif
#if defined(__NEED_fsfilcnt_t) && !defined(__DEFINED_fsfilcnt_t)
typedef unsigned int fsfilcnt_t;
#define __DEFINED_fsfilcnt_t
#endif
#if defined(__NEED_clock_t) && !defined(__DEFINED_clock_t)
typedef unsigned long clock_t;
#define __DEFINED_clock_t
#endif
#if defined(__NEED_clockid_t) && !defined(__DEFINED_clockid_t)
typedef unsigned int clockid_t;
#define __DEFINED_clockid_t
#endif
#if defined(__NEED_sigset_t) && !defined(__DEFINED_sigset_t)
typedef unsigned int sigset_t;
#define __DEFINED_sigset_t
#endif
#if defined(__NEED_sa_family_t) && !defined(__DEFINED_sa_family_t)
typedef unsigned char sa_family_t;
#define __DEFINED_sa_family_t
#endif
#if defined(__NEED_mbstate_t) && !defined(__DEFINED_mbstate_t)
typedef union {
    char __mbstate8[128];
    long long _mbstateL;
} mbstate_t;  // unchecked: see above
#define __DEFINED_mbstate_t
#endif

#if defined(__NEED_pthread_t) && !defined(__DEFINED_pthread_t)
typedef struct _opaque_pthread_t* pthread_t;
#define __DEFINED_pthread_t
#endif
#if defined(__NEED_pthread_key_t) && !defined(__DEFINED_pthread_key_t)
typedef unsigned long pthread_key_t;
#define __DEFINED_pthread_key_t
#endif
#define PELORA_APPLE_PTHREAD_TYPE(name, size) \
    typedef struct {                          \
        long __sig;                           \
        char __opaque[size];                  \
    } name
#if defined(__NEED_pthread_attr_t) && !defined(__DEFINED_pthread_attr_t)
PELORA_APPLE_PTHREAD_TYPE(pthread_attr_t, 56);
#define __DEFINED_pthread_attr_t
#endif
#if defined(__NEED_pthread_mutex_t) && !defined(__DEFINED_pthread_mutex_t)
PELORA_APPLE_PTHREAD_TYPE(pthread_mutex_t, 56);
#define __DEFINED_pthread_mutex_t
#endif
#if defined(__NEED_pthread_mutexattr_t) && !defined(__DEFINED_pthread_mutexattr_t)
PELORA_APPLE_PTHREAD_TYPE(pthread_mutexattr_t, 8);
#define __DEFINED_pthread_mutexattr_t
#endif
#if defined(__NEED_pthread_cond_t) && !defined(__DEFINED_pthread_cond_t)
PELORA_APPLE_PTHREAD_TYPE(pthread_cond_t, 40);
#define __DEFINED_pthread_cond_t
#endif
#if defined(__NEED_pthread_condattr_t) && !defined(__DEFINED_pthread_condattr_t)
PELORA_APPLE_PTHREAD_TYPE(pthread_condattr_t, 8);
#define __DEFINED_pthread_condattr_t
#endif
#if defined(__NEED_pthread_rwlock_t) && !defined(__DEFINED_pthread_rwlock_t)
PELORA_APPLE_PTHREAD_TYPE(pthread_rwlock_t, 192);
#define __DEFINED_pthread_rwlock_t
#endif
#if defined(__NEED_pthread_rwlockattr_t) && !defined(__DEFINED_pthread_rwlockattr_t)
PELORA_APPLE_PTHREAD_TYPE(pthread_rwlockattr_t, 16);
#define __DEFINED_pthread_rwlockattr_t
#endif
#if defined(__NEED_pthread_once_t) && !defined(__DEFINED_pthread_once_t)
PELORA_APPLE_PTHREAD_TYPE(pthread_once_t, 8);  // unchecked: see above
#define __DEFINED_pthread_once_t
#endif
#undef PELORA_APPLE_PTHREAD_TYPE

#include_next <bits/alltypes.h>
