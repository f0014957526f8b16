// assert() as Apple's C library reports it: through __assert_rtn(function, file, line,
// expression); libSystem has no __assert_fail. Not stated by any file on this machine
// (README.md); release builds (NDEBUG) never reach it. Like the system header, this one may be
// included again to follow a change of NDEBUG.
#undef assert
#ifdef NDEBUG
#define assert(e) ((void)0)
#else
#ifdef __cplusplus
extern "C" {
#endif
void __assert_rtn(const char*, const char*, int, const char*) __attribute__((__noreturn__));
#ifdef __cplusplus
}
#endif
#define assert(e) \
    (__builtin_expect(!(e), 0) ? __assert_rtn(__func__, __FILE__, __LINE__, #e) : (void)0)
#endif
#if !defined(__cplusplus) && __STDC_VERSION__ >= 201112L
#define static_assert _Static_assert
#endif
