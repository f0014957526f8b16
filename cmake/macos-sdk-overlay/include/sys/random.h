// <sys/random.h> as on macOS 10.12 and later: getentropy alone (at most 256 bytes per call), as
// its manual page states; musl's getrandom and GRND_* are Linux's.
#ifndef PELORA_OVERLAY_SYS_RANDOM_H
#define PELORA_OVERLAY_SYS_RANDOM_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
int getentropy(void*, size_t);
#ifdef __cplusplus
}
#endif
#endif
