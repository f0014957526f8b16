// <sys/un.h>: sockaddr_un with its length byte and 104-byte path. Checked against
// librust-libc-dev, libc-0.2.139: src/unix/mod.rs, src/unix/bsd/mod.rs, src/unix/bsd/apple/mod.rs.
#ifndef PELORA_OVERLAY_SYS_UN_H
#define PELORA_OVERLAY_SYS_UN_H
#include <sys/socket.h>
struct sockaddr_un {
    unsigned char sun_len;
    sa_family_t sun_family;
    char sun_path[104];
};
#endif
