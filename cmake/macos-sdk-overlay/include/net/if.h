// <net/if.h>: interface names and indexes. Checked against librust-libc-dev, libc-0.2.139:
// src/unix/mod.rs, src/unix/bsd/mod.rs, src/unix/bsd/apple/mod.rs.
#ifndef PELORA_OVERLAY_NET_IF_H
#define PELORA_OVERLAY_NET_IF_H
#define IF_NAMESIZE 16
#define IFNAMSIZ IF_NAMESIZE
#ifdef __cplusplus
extern "C" {
#endif
unsigned int if_nametoindex(const char*);
char* if_indextoname(unsigned int, char*);
#ifdef __cplusplus
}
#endif
#endif
