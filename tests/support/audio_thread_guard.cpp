/*
 * Replaces a set of C library allocation, lock, wait and I/O functions, along with global operator
 * new and delete, by versions that count the call and then do the real work. Two thread-local
 * variables confine the counting to a thread on which an AudioThreadGuard is alive; elsewhere the
 * replacements only forward. Allocation goes straight to glibc's __libc_ entry points, the rest
 * through a table filled once by dlsym. Separately, runs_without_system_calls runs its work in a
 * forked child under strict seccomp, which does not depend on the replacements to notice a call.
 */
#include "audio_thread_guard.hpp"

#include <dlfcn.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <new>

extern "C" {
// Every block the replacements hand out comes from this family, which is why a single __libc_free
// can take back blocks from malloc, memalign and both forms of new.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace pelora::testing {
namespace {

// Static TLS of the executable: reading it never allocates.
thread_local bool armed = false;
thread_local ForbiddenCalls counted;

// Runs inside malloc and the lock functions, so it must not allocate, lock or call anything else
// replaced here: that would call back into it.
void count(std::size_t ForbiddenCalls::*what) noexcept {
    if (armed) ++(counted.*what);
}

// The next definition of a function we replace, looked up once before main. dlsym may allocate,
// which is harmless here: our malloc needs no lookup.
template <class Fn>
Fn next(const char* name) {
    // RTLD_NEXT starts the search after this object. A default lookup would find the replacement
    // itself, which would then call itself without end.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Constructing one performs all the lookups, through the member initialisers. A newly replaced
// function that has no __libc_ entry point needs a member here.
struct Originals {
    decltype(&pthread_mutex_lock) mutex_lock =
        next<decltype(&pthread_mutex_lock)>("pthread_mutex_lock");
    decltype(&pthread_mutex_trylock) mutex_trylock =
        next<decltype(&pthread_mutex_trylock)>("pthread_mutex_trylock");
    decltype(&pthread_rwlock_rdlock) rdlock =
        next<decltype(&pthread_rwlock_rdlock)>("pthread_rwlock_rdlock");
    decltype(&pthread_rwlock_wrlock) wrlock =
        next<decltype(&pthread_rwlock_wrlock)>("pthread_rwlock_wrlock");
    decltype(&pthread_spin_lock) spin_lock =
        next<decltype(&pthread_spin_lock)>("pthread_spin_lock");
    decltype(&pthread_cond_wait) cond_wait =
        next<decltype(&pthread_cond_wait)>("pthread_cond_wait");
    decltype(&pthread_cond_timedwait) cond_timedwait =
        next<decltype(&pthread_cond_timedwait)>("pthread_cond_timedwait");
    decltype(&nanosleep) nano_sleep = next<decltype(&nanosleep)>("nanosleep");
    decltype(&clock_nanosleep) clock_sleep = next<decltype(&clock_nanosleep)>("clock_nanosleep");
    decltype(&usleep) micro_sleep = next<decltype(&usleep)>("usleep");
    decltype(&sched_yield) yield = next<decltype(&sched_yield)>("sched_yield");
    decltype(&read) read_fd = next<decltype(&read)>("read");
    decltype(&write) write_fd = next<decltype(&write)>("write");
    decltype(&poll) poll_fds = next<decltype(&poll)>("poll");
    long (*raw_syscall)(long, ...) = next<long (*)(long, ...)>("syscall");
};
// Built in place under pthread_once rather than as a function-local static: libc++abi guards a
// static's initialisation with pthread_mutex_lock, one of the functions replaced here.
alignas(Originals) unsigned char originals_storage[sizeof(Originals)];
// The table is never destroyed, so locks taken while the process shuts down still find their
// originals.
const Originals* originals_table = nullptr;
// Constant-initialised, so a shared library's constructor that locks a mutex before this file's
// initialisers have run can already fill the table.
pthread_once_t originals_once = PTHREAD_ONCE_INIT;
const Originals& originals() {
    pthread_once(&originals_once, [] { originals_table = new (originals_storage) Originals; });
    return *originals_table;
}
// Forces the lookups at start-up. Otherwise the first replaced call could make them inside a
// guarded section, where an allocation by dlsym would be counted.
[[maybe_unused]] const Originals& resolved_before_main = originals();

}  // namespace

std::string ForbiddenCalls::describe() const {
    return "allocations " + std::to_string(allocations) + ", deallocations " +
           std::to_string(deallocations) + ", locks " + std::to_string(locks) + ", waits " +
           std::to_string(waits) + ", io " + std::to_string(io);
}

// One guard per thread at a time: a nested one would clear the outer one's counts, and its
// destructor would disarm both.
AudioThreadGuard::AudioThreadGuard() {
    counted = {};
    armed = true;
}
AudioThreadGuard::~AudioThreadGuard() {
    armed = false;
}
ForbiddenCalls AudioThreadGuard::counts() const {
    // These are the calling thread's counters, so call it on the guarded thread. They stay
    // readable until that thread's next guard clears them.
    return counted;
}

// True only if the child reports through the pipe that `work` returned and then exits with 0. A
// failed pipe, fork or prctl gives false as well, so false alone does not prove that a system call
// was made.
bool runs_without_system_calls(const std::function<void()>& work) {
    int done[2];
    if (pipe(done) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        // Has to come before prctl: strict mode kills the process on anything but read, write,
        // exit and sigreturn.
        close(done[0]);
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) _exit(2);
        work();
        const char ok = 1;
        static_cast<void>(originals().write_fd(done[1], &ok, 1));
        syscall(SYS_exit, 0);  // strict mode allows exit, not exit_group
    }
    // While the parent held a write end, the read below would block for ever if the child were
    // killed before writing. With it closed, that read returns 0.
    close(done[1]);
    char ok = 0;
    const bool returned = child > 0 && originals().read_fd(done[0], &ok, 1) == 1 && ok == 1;
    close(done[0]);
    int status = 0;
    // Skipped when fork failed, because waitpid with -1 would wait for any child of the process.
    if (child > 0) waitpid(child, &status, 0);
    return returned && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace pelora::testing

using pelora::testing::ForbiddenCalls;
using pelora::testing::originals;

// Default visibility: the replacements must also catch calls made from inside shared libraries.
#pragma GCC visibility push(default)
extern "C" {

void* malloc(size_t size) {
    pelora::testing::count(&ForbiddenCalls::allocations);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    pelora::testing::count(&ForbiddenCalls::allocations);
    return __libc_calloc(count, size);
}
// Counts as one allocation even when the block shrinks or stays in place; releasing the old block
// is not counted.
void* realloc(void* old, size_t size) {
    pelora::testing::count(&ForbiddenCalls::allocations);
    return __libc_realloc(old, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    pelora::testing::count(&ForbiddenCalls::allocations);
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
    pelora::testing::count(&ForbiddenCalls::allocations);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    pelora::testing::count(&ForbiddenCalls::allocations);
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}
// Freeing null does nothing, so it is not counted.
void free(void* block) {
    if (block != nullptr) pelora::testing::count(&ForbiddenCalls::deallocations);
    __libc_free(block);
}

// The count goes up before the call, so an uncontended lock weighs the same as one that blocks,
// and a trylock counts even when it finds the mutex busy.
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    pelora::testing::count(&ForbiddenCalls::locks);
    return originals().mutex_lock(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    pelora::testing::count(&ForbiddenCalls::locks);
    return originals().mutex_trylock(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    pelora::testing::count(&ForbiddenCalls::locks);
    return originals().rdlock(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    pelora::testing::count(&ForbiddenCalls::locks);
    return originals().wrlock(lock);
}
int pthread_spin_lock(pthread_spinlock_t* lock) {
    pelora::testing::count(&ForbiddenCalls::locks);
    return originals().spin_lock(lock);
}
int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    pelora::testing::count(&ForbiddenCalls::waits);
    return originals().cond_wait(cond, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* until) {
    pelora::testing::count(&ForbiddenCalls::waits);
    return originals().cond_timedwait(cond, mutex, until);
}
int nanosleep(const timespec* duration, timespec* rest) {
    pelora::testing::count(&ForbiddenCalls::waits);
    return originals().nano_sleep(duration, rest);
}
int clock_nanosleep(clockid_t clock, int flags, const timespec* duration, timespec* rest) {
    pelora::testing::count(&ForbiddenCalls::waits);
    return originals().clock_sleep(clock, flags, duration, rest);
}
int usleep(useconds_t micros) {
    pelora::testing::count(&ForbiddenCalls::waits);
    return originals().micro_sleep(micros);
}
int sched_yield() {
    pelora::testing::count(&ForbiddenCalls::waits);
    return originals().yield();
}
ssize_t read(int fd, void* buffer, size_t size) {
    pelora::testing::count(&ForbiddenCalls::io);
    return originals().read_fd(fd, buffer, size);
}
ssize_t write(int fd, const void* buffer, size_t size) {
    pelora::testing::count(&ForbiddenCalls::io);
    return originals().write_fd(fd, buffer, size);
}
int poll(pollfd* fds, nfds_t count, int timeout) {
    pelora::testing::count(&ForbiddenCalls::io);
    return originals().poll_fds(fds, count, timeout);
}
// Counts as a wait whatever the number: SYS_read made this way raises `waits`, not `io`.
long syscall(long number, ...) {
    // Only the calls this codebase could plausibly reach (futex from std::atomic::wait and
    // friends); six word-sized arguments cover every system call.
    pelora::testing::count(&ForbiddenCalls::waits);
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& arg : a) arg = va_arg(args, long);
    va_end(args);
    return originals().raw_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"

// malloc(0) may return null, which would look like a failure here, so a size of 0 asks for 1 byte.
// The counting happens in malloc, which makes one new one allocation.
void* operator new(std::size_t size) {
    if (void* block = malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* block = aligned_alloc(static_cast<std::size_t>(alignment), size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
// This and the other forms of delete ignore size and alignment and end in free, which counts each
// non-null block once.
void operator delete(void* block) noexcept {
    free(block);
}
void operator delete[](void* block) noexcept {
    free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    free(block);
}
#pragma GCC visibility pop
