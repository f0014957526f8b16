// The extended-locale interface that libc++ expects on Apple systems (<xlocale.h>): the *_l
// forms of the C library's functions, which libSystem exports under these names. musl declares
// most of them already; the ones it lacks are declared here.
#ifndef PELORA_OVERLAY_XLOCALE_H
#define PELORA_OVERLAY_XLOCALE_H
#include <ctype.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>
#include <wctype.h>

#ifdef __cplusplus
extern "C" {
#endif
long long strtoll_l(const char*, char**, int, locale_t);
unsigned long long strtoull_l(const char*, char**, int, locale_t);
float strtof_l(const char*, char**, locale_t);
double strtod_l(const char*, char**, locale_t);
long double strtold_l(const char*, char**, locale_t);
int snprintf_l(char*, size_t, locale_t, const char*, ...);
int asprintf_l(char**, locale_t, const char*, ...);
int sscanf_l(const char*, locale_t, const char*, ...);
locale_t newlocale(int, const char*, locale_t);
void freelocale(locale_t);
locale_t duplocale(locale_t);
locale_t uselocale(locale_t);
struct lconv* localeconv_l(locale_t);
#ifdef __cplusplus
}
#endif
#endif
