// <sys/socket.h> as on macOS: BSD socket addresses (a length byte before a one-byte family),
// SOL_SOCKET 0xffff and the BSD option numbers, and no SOCK_CLOEXEC, SOCK_NONBLOCK or accept4.
// MSG_NOSIGNAL is left out: SDKs before macOS 11 lack it, and SO_NOSIGPIPE serves every version.
// Every value and structure checked against librust-libc-dev, libc-0.2.139: src/unix/mod.rs,
// src/unix/bsd/mod.rs, src/unix/bsd/apple/mod.rs.
#ifndef PELORA_OVERLAY_SYS_SOCKET_H
#define PELORA_OVERLAY_SYS_SOCKET_H
#include <features.h>
#define __NEED_socklen_t
#define __NEED_sa_family_t
#define __NEED_size_t
#define __NEED_ssize_t
#define __NEED_struct_iovec
#include <bits/alltypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// Describes the socket interface as the system reads it: address and message structures go to the
// calls by pointer, and families, options and flags as plain numbers, so layouts and values must
// match the kernel's, not musl's. Address calls take a generic sockaddr pointer plus a length, and
// the family byte tells which concrete structure lies behind it.
struct sockaddr {
    unsigned char sa_len;
    sa_family_t sa_family;
    char sa_data[14];
};
// Large enough and aligned for the address types: 1 + 1 + 6 bytes of head, 8 for the aligning long
// long and 112 of padding make 128 bytes.
struct sockaddr_storage {
    unsigned char ss_len;
    sa_family_t ss_family;
    char __ss_pad1[6];
    long long __ss_align;
    char __ss_pad2[112];
};
struct msghdr {
    void* msg_name;
    socklen_t msg_namelen;
    struct iovec* msg_iov;
    // An int here and a socklen_t for msg_controllen; widening either to size_t would change how
    // the kernel reads the structure.
    int msg_iovlen;
    void* msg_control;
    socklen_t msg_controllen;
    int msg_flags;
};
struct cmsghdr {
    // Counts this 12-byte header as well as the data after it.
    socklen_t cmsg_len;
    int cmsg_level;
    int cmsg_type;
};
struct linger {
    int l_onoff;
    int l_linger;
};

#define AF_UNSPEC 0
#define AF_LOCAL 1
#define AF_UNIX AF_LOCAL
#define AF_INET 2
// 30 here but 10 on Linux, so a family number must not be stored or sent between systems.
#define AF_INET6 30
#define PF_UNSPEC AF_UNSPEC
#define PF_LOCAL AF_LOCAL
#define PF_UNIX AF_UNIX
#define PF_INET AF_INET
#define PF_INET6 AF_INET6

#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define SOCK_RDM 4
#define SOCK_SEQPACKET 5

#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
// Takes its time in clock ticks on macOS; SO_LINGER_SEC takes seconds.
#define SO_LINGER 0x0080
#define SO_OOBINLINE 0x0100
#define SO_REUSEPORT 0x0200
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDLOWAT 0x1003
#define SO_RCVLOWAT 0x1004
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define SO_NREAD 0x1020
// Set per socket: a write after the peer has closed then fails with EPIPE instead of raising
// SIGPIPE.
#define SO_NOSIGPIPE 0x1022
#define SO_LINGER_SEC 0x1080

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4
#define MSG_EOR 0x8
#define MSG_TRUNC 0x10
#define MSG_CTRUNC 0x20
#define MSG_WAITALL 0x40
#define MSG_DONTWAIT 0x80

#define SHUT_RD 0
#define SHUT_WR 1
#define SHUT_RDWR 2
#define SOMAXCONN 128
#define SCM_RIGHTS 0x01

int socket(int, int, int);
int socketpair(int, int, int, int[2]);
int bind(int, const struct sockaddr*, socklen_t);
int listen(int, int);
// The length is read and written: set it to the buffer's size before each call, and it returns the
// address's size.
int accept(int, struct sockaddr*, socklen_t*);
int connect(int, const struct sockaddr*, socklen_t);
int shutdown(int, int);
int getsockname(int, struct sockaddr*, socklen_t*);
int getpeername(int, struct sockaddr*, socklen_t*);
int getsockopt(int, int, int, void*, socklen_t*);
int setsockopt(int, int, int, const void*, socklen_t);
ssize_t send(int, const void*, size_t, int);
ssize_t recv(int, void*, size_t, int);
ssize_t sendto(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
ssize_t recvfrom(int, void*, size_t, int, struct sockaddr*, socklen_t*);
ssize_t sendmsg(int, const struct msghdr*, int);
ssize_t recvmsg(int, struct msghdr*, int);
int sockatmark(int);

#ifdef __cplusplus
}
#endif
#endif
