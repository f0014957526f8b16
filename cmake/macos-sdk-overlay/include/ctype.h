// musl's <ctype.h> with the character-class bits of Apple's rune table, which libc++'s
// ctype<char> masks are made of on Apple systems and which must match the table that the
// system's libc++ hands out. No file on this machine states these values (README.md lists
// such unchecked items); they are the BSD rune-table bits.
#ifndef PELORA_OVERLAY_CTYPE_H
#define PELORA_OVERLAY_CTYPE_H
#include_next <ctype.h>
typedef unsigned int __uint32_t;
#define _CTYPE_A 0x00000100L  // alpha
#define _CTYPE_C 0x00000200L  // control
#define _CTYPE_D 0x00000400L  // digit
#define _CTYPE_G 0x00000800L  // graph
#define _CTYPE_L 0x00001000L  // lower
#define _CTYPE_P 0x00002000L  // punct
#define _CTYPE_S 0x00004000L  // space
#define _CTYPE_U 0x00008000L  // upper
#define _CTYPE_X 0x00010000L  // hex digit
#define _CTYPE_B 0x00020000L  // blank
#define _CTYPE_R 0x00040000L  // print
#endif
