// Compiled by scripts/cross-check.sh for each macOS architecture: the overlay's structures have
// the sizes and field offsets of the Apple definitions they were written from (where musl's
// differ, the offsets below are the ones that differ).
#include <fcntl.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/event.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <wchar.h>

#include <cstddef>

// Apple's socket addresses open with a one-byte length and a one-byte family, so the family lies
// at offset 1 and the port still starts at 2.
static_assert(sizeof(sa_family_t) == 1 && sizeof(socklen_t) == 4);
static_assert(sizeof(sockaddr) == 16 && offsetof(sockaddr, sa_family) == 1);
static_assert(sizeof(sockaddr_in) == 16 && offsetof(sockaddr_in, sin_port) == 2 &&
              offsetof(sockaddr_in, sin_addr) == 4);
static_assert(sizeof(sockaddr_in6) == 28 && offsetof(sockaddr_in6, sin6_addr) == 8);
static_assert(sizeof(sockaddr_storage) == 128 && offsetof(sockaddr_storage, ss_family) == 1);
static_assert(sizeof(sockaddr_un) == 106);
// On these 64-bit targets the vector count and the control length take four bytes each: the
// control length fills 40 to 43, which puts the flags at 44.
static_assert(sizeof(msghdr) == 48 && offsetof(msghdr, msg_iovlen) == 24 &&
              offsetof(msghdr, msg_flags) == 44);
// musl has these two pointers the other way round. Both orders give 48 bytes, so only the offsets
// can tell them apart.
static_assert(sizeof(addrinfo) == 48 && offsetof(addrinfo, ai_canonname) == 24 &&
              offsetof(addrinfo, ai_addr) == 32);
static_assert(sizeof(struct kevent) == 32 && offsetof(struct kevent, udata) == 24);
static_assert(sizeof(pollfd) == 8 && sizeof(nfds_t) == 4);
static_assert(sizeof(pthread_t) == sizeof(void*));
// Callers reserve this storage and libSystem writes into it, so a smaller size here would let it
// overwrite neighbouring memory.
static_assert(sizeof(pthread_mutex_t) == 64 && sizeof(pthread_cond_t) == 48 &&
              sizeof(pthread_rwlock_t) == 200 && sizeof(pthread_attr_t) == 64 &&
              sizeof(pthread_once_t) == 16 && sizeof(pthread_key_t) == 8);
static_assert(offsetof(lconv, int_n_cs_precedes) == offsetof(lconv, int_p_cs_precedes) + 1);
static_assert(sizeof(mbstate_t) == 128);
// An eight-byte tv_usec would also make timeval 16 bytes, hence the separate check of the field.
static_assert(sizeof(mode_t) == 2 && sizeof(dev_t) == 4 && sizeof(timeval) == 16 &&
              sizeof(timeval::tv_usec) == 4);
static_assert(O_NONBLOCK == 4 && O_CLOEXEC == 0x1000000 && AF_INET6 == 30 && SOL_SOCKET == 0xffff);
