// musl's stdio with the names of Apple's standard streams: libSystem exports them as
// __stdinp, __stdoutp and __stderrp, and has no symbol stdin, stdout or stderr.
// (Not stated by any file on this machine; see README.md.)
#ifndef PELORA_OVERLAY_STDIO_H
#define PELORA_OVERLAY_STDIO_H
#include_next <stdio.h>
#undef stdin
#undef stdout
#undef stderr
#ifdef __cplusplus
extern "C" {
#endif
extern FILE* __stdinp;
extern FILE* __stdoutp;
extern FILE* __stderrp;
#ifdef __cplusplus
}
#endif
#define stdin __stdinp
#define stdout __stdoutp
#define stderr __stderrp
#endif
