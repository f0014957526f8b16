// <sys/ioctl.h>: the socket requests Boost.Asio issues. FIONBIO and FIONREAD checked against
// librust-libc-dev, libc-0.2.139: src/unix/mod.rs, src/unix/bsd/mod.rs, src/unix/bsd/apple/mod.rs.
#ifndef PELORA_OVERLAY_SYS_IOCTL_H
#define PELORA_OVERLAY_SYS_IOCTL_H
#define FIONBIO 0x8004667e
#define FIONREAD 0x4004667f
// SIOCATMARK is _IOR('s', 7, int), in the encoding FIONREAD shows (_IOR('f', 127, int)); the
// request's group and number are not stated by a file here (README.md). Without it Boost 1.74's
// fallback through sockatmark() does not compile.
#define SIOCATMARK 0x40047307
#ifdef __cplusplus
extern "C" {
#endif
int ioctl(int, unsigned long, ...);
#ifdef __cplusplus
}
#endif
#endif
