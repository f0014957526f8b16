// <arpa/inet.h>: address text conversions (declared by POSIX; no values).
#ifndef PELORA_OVERLAY_ARPA_INET_H
#define PELORA_OVERLAY_ARPA_INET_H
#include <netinet/in.h>
#ifdef __cplusplus
extern "C" {
#endif
in_addr_t inet_addr(const char*);
char* inet_ntoa(struct in_addr);
const char* inet_ntop(int, const void*, char*, socklen_t);
int inet_pton(int, const char*, void*);
#ifdef __cplusplus
}
#endif
#endif
