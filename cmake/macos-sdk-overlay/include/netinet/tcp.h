// <netinet/tcp.h>: the TCP options the code can name. Checked against
// librust-libc-dev, libc-0.2.139: src/unix/mod.rs, src/unix/bsd/mod.rs, src/unix/bsd/apple/mod.rs.
#ifndef PELORA_OVERLAY_NETINET_TCP_H
#define PELORA_OVERLAY_NETINET_TCP_H
#define TCP_NODELAY 0x01
#define TCP_MAXSEG 0x02
#define TCP_KEEPALIVE 0x10
#endif
