// musl's <signal.h> with Apple's signal numbers and sigaction flags (SIGUSR1, SIGCHLD, SIGBUS
// and others differ from Linux's). Checked against librust-libc-dev, libc-0.2.139:
// src/unix/bsd/apple/mod.rs, src/unix/bsd/mod.rs; names it does not give are left undefined.
// Apple's struct sigaction is not declared here: nothing in the bundle installs a handler
// (scripts/cross-check.sh refuses a bundle that imports sigaction).
#ifndef PELORA_OVERLAY_SIGNAL_H
#define PELORA_OVERLAY_SIGNAL_H
#include_next <signal.h>

#undef SA_NOCLDSTOP
#undef SA_NOCLDWAIT
#undef SA_NODEFER
#undef SA_NOMASK
#undef SA_ONESHOT
#undef SA_ONSTACK
#undef SA_RESETHAND
#undef SA_RESTART
#undef SA_RESTORER
#undef SA_SIGINFO
#undef SA_UNSUPPORTED
#undef SIGABRT
#undef SIGALRM
#undef SIGBUS
#undef SIGCHLD
#undef SIGCONT
#undef SIGFPE
#undef SIGHUP
#undef SIGILL
#undef SIGINT
#undef SIGIO
#undef SIGIOT
#undef SIGKILL
#undef SIGPIPE
#undef SIGPOLL
#undef SIGPROF
#undef SIGPWR
#undef SIGQUIT
#undef SIGSEGV
#undef SIGSTKFLT
#undef SIGSTOP
#undef SIGSYS
#undef SIGTERM
#undef SIGTRAP
#undef SIGTSTP
#undef SIGTTIN
#undef SIGTTOU
#undef SIGUNUSED
#undef SIGURG
#undef SIGUSR1
#undef SIGUSR2
#undef SIGVTALRM
#undef SIGWINCH
#undef SIGXCPU
#undef SIGXFSZ
#undef SIG_BLOCK
#undef SIG_SETMASK
#undef SIG_UNBLOCK

#define SA_NOCLDSTOP 0x0008
#define SA_NOCLDWAIT 0x0020
#define SA_NODEFER 0x0010
#define SA_ONSTACK 0x0001
#define SA_RESETHAND 0x0004
#define SA_RESTART 0x0002
#define SA_SIGINFO 0x0040
#define SIGABRT 6
#define SIGALRM 14
#define SIGBUS 10
#define SIGCHLD 20
#define SIGCONT 19
#define SIGFPE 8
#define SIGHUP 1
#define SIGILL 4
#define SIGINT 2
#define SIGIO 23
#define SIGIOT 6
#define SIGKILL 9
#define SIGPIPE 13
#define SIGPROF 27
#define SIGQUIT 3
#define SIGSEGV 11
#define SIGSTOP 17
#define SIGSYS 12
#define SIGTERM 15
#define SIGTRAP 5
#define SIGTSTP 18
#define SIGTTIN 21
#define SIGTTOU 22
#define SIGURG 16
#define SIGUSR1 30
#define SIGUSR2 31
#define SIGVTALRM 26
#define SIGWINCH 28
#define SIGXCPU 24
#define SIGXFSZ 25
#define SIG_BLOCK 0x1
#define SIG_SETMASK 3
#define SIG_UNBLOCK 0x2

#endif
