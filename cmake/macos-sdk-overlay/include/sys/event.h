// kqueue, which Boost.Asio's reactor uses on macOS. Checked against librust-libc-dev,
// libc-0.2.139/src/unix/bsd/apple/mod.rs (struct kevent, EVFILT_*, EV_*, kqueue, kevent).
#ifndef PELORA_OVERLAY_SYS_EVENT_H
#define PELORA_OVERLAY_SYS_EVENT_H
#include <stdint.h>
#include <time.h>

// One record serves both ways: it describes a change to register and reports an event. With 64-bit
// pointers the fields fill 32 bytes without padding, and kevent steps through arrays of that size.
struct kevent {
    uintptr_t ident;
    int16_t filter;
    uint16_t flags;
    uint32_t fflags;
    intptr_t data;
    void* udata;
};

#define EVFILT_READ (-1)
#define EVFILT_WRITE (-2)
#define EVFILT_TIMER (-7)
#define EVFILT_USER (-10)

#define EV_ADD 0x0001
#define EV_DELETE 0x0002
#define EV_ENABLE 0x0004
#define EV_DISABLE 0x0008
#define EV_CLEAR 0x0020
#define EV_OOBAND 0x2000
#define EV_ERROR 0x4000
#define EV_EOF 0x8000

// The pointer argument is evaluated once, through __kevp, so passing p++ advances one record. The
// do-while form keeps the macro a single statement under an unbraced if.
#define EV_SET(kevp, a, b, c, d, e, f)  \
    do {                                \
        struct kevent* __kevp = (kevp); \
        __kevp->ident = (a);            \
        __kevp->filter = (b);           \
        __kevp->flags = (c);            \
        __kevp->fflags = (d);           \
        __kevp->data = (e);             \
        __kevp->udata = (f);            \
    } while (0)

#ifdef __cplusplus
extern "C" {
#endif
int kqueue(void);
int kevent(int, const struct kevent*, int, struct kevent*, int, const struct timespec*);
#ifdef __cplusplus
}
#endif
#endif
