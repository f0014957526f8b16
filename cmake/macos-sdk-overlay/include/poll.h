// <poll.h> as on macOS: nfds_t is unsigned int, and POLLWRNORM equals POLLOUT. Checked against
// librust-libc-dev, libc-0.2.139: src/unix/mod.rs, src/unix/bsd/mod.rs, src/unix/bsd/apple/mod.rs.
#ifndef PELORA_OVERLAY_POLL_H
#define PELORA_OVERLAY_POLL_H
#ifdef __cplusplus
extern "C" {
#endif
typedef unsigned int nfds_t;
struct pollfd {
    int fd;
    short events;
    short revents;
};
#define POLLIN 0x0001
#define POLLPRI 0x0002
#define POLLOUT 0x0004
#define POLLERR 0x0008
#define POLLHUP 0x0010
#define POLLNVAL 0x0020
#define POLLRDNORM 0x0040
#define POLLWRNORM POLLOUT
#define POLLRDBAND 0x0080
#define POLLWRBAND 0x0100
int poll(struct pollfd*, nfds_t, int);
#ifdef __cplusplus
}
#endif
#endif
