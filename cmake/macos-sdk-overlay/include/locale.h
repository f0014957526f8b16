// <locale.h> with Apple's category numbers, masks and struct lconv field order (the int_*
// fields differ from musl's). Checked against librust-libc-dev, libc-0.2.139: src/unix/bsd/mod.rs
// (LC_*), src/unix/bsd/apple/mod.rs (LC_*_MASK, struct lconv, newlocale and its kin).
#ifndef PELORA_OVERLAY_LOCALE_H
#define PELORA_OVERLAY_LOCALE_H

#include <features.h>
#define __NEED_locale_t
#include <bits/alltypes.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void*)0)
#endif
#endif

// The numbers are passed to setlocale as they are, so they must be the running library's: musl's
// LC_ALL is 6, which here would select LC_MESSAGES alone.
#define LC_ALL 0
#define LC_COLLATE 1
#define LC_CTYPE 2
#define LC_MONETARY 3
#define LC_NUMERIC 4
#define LC_TIME 5
#define LC_MESSAGES 6

// A mask bit is not 1 shifted by the category number: LC_MESSAGES is category 6 but bit 2, value
// 4. Use the mask names rather than computing them.
#define LC_COLLATE_MASK (1 << 0)
#define LC_CTYPE_MASK (1 << 1)
#define LC_MESSAGES_MASK (1 << 2)
#define LC_MONETARY_MASK (1 << 3)
#define LC_NUMERIC_MASK (1 << 4)
#define LC_TIME_MASK (1 << 5)
#define LC_ALL_MASK                                                                            \
    (LC_COLLATE_MASK | LC_CTYPE_MASK | LC_MESSAGES_MASK | LC_MONETARY_MASK | LC_NUMERIC_MASK | \
     LC_TIME_MASK)

// The library fills this structure and callers read it by offset, so reordering fields gives wrong
// values without a compile error. A char field holding CHAR_MAX means the locale does not specify
// it.
struct lconv {
    char* decimal_point;
    char* thousands_sep;
    char* grouping;
    char* int_curr_symbol;
    char* currency_symbol;
    char* mon_decimal_point;
    char* mon_thousands_sep;
    char* mon_grouping;
    char* positive_sign;
    char* negative_sign;
    char int_frac_digits;
    char frac_digits;
    char p_cs_precedes;
    char p_sep_by_space;
    char n_cs_precedes;
    char n_sep_by_space;
    char p_sign_posn;
    char n_sign_posn;
    char int_p_cs_precedes;
    char int_n_cs_precedes;
    char int_p_sep_by_space;
    char int_n_sep_by_space;
    char int_p_sign_posn;
    char int_n_sign_posn;
};

char* setlocale(int, const char*);
// The result belongs to the library and a later localeconv or setlocale call may overwrite it, so
// copy what must last.
struct lconv* localeconv(void);

#ifdef __cplusplus
}
#endif
#endif
