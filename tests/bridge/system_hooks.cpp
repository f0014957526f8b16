#include "system_hooks.hpp"

#if defined(_WIN32)
#include <windows.h>

#include <bcrypt.h>  // after <windows.h>, whose types it uses
#else
#include <sys/random.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

// Per thread: whatever threads other tests start never show up in a count.
struct AllocationLog {
    bool armed = false;
    std::size_t count = 0;
    std::size_t last_size = 0;
};
thread_local AllocationLog allocation_log;

// getentropy may be called from any thread (the standard library's random_device among them).
std::atomic<bool> entropy_armed{false};
std::atomic<bool> entropy_fails{false};
std::atomic<std::size_t> entropy_calls{0};
std::atomic<std::size_t> entropy_last_length{0};

void* allocate(std::size_t size) {
    if (allocation_log.armed) {
        ++allocation_log.count;
        allocation_log.last_size = size;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Every form that pairs with the deletes below, so that nothing allocated by a sanitizer's own
// operator new is ever handed to free (the aligned forms are left alone, as pairs).
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

#if defined(_WIN32)
namespace {

using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// The system's BCryptGenRandom, found at run time: the definition below takes its name.
GenRandom system_gen_random() {
    static const GenRandom system = reinterpret_cast<GenRandom>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::LoadLibraryW(L"bcrypt.dll"), "BCryptGenRandom")));
    return system;
}

}  // namespace

// Takes the place of bcrypt.dll's BCryptGenRandom for the whole executable: MinGW's callers
// reach it through its name (its import library's stub), which a static link resolves here first.
extern "C" NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length,
                                           ULONG flags) {
    if (entropy_armed.load(std::memory_order_acquire)) {
        entropy_calls.fetch_add(1, std::memory_order_relaxed);
        entropy_last_length.store(length, std::memory_order_relaxed);
        if (entropy_fails.load(std::memory_order_relaxed))
            return static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL
    }
    return system_gen_random()(algorithm, buffer, length, flags);
}
#else
// Takes the place of the C library's getentropy for the whole executable.
extern "C" int getentropy(void* buffer, std::size_t length) {
    if (entropy_armed.load(std::memory_order_acquire)) {
        entropy_calls.fetch_add(1, std::memory_order_relaxed);
        entropy_last_length.store(length, std::memory_order_relaxed);
        if (entropy_fails.load(std::memory_order_relaxed)) {
            errno = EIO;
            return -1;
        }
    }
    if (length > 256) {
        errno = EIO;
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t filled = 0;
    while (filled < length) {
        const ssize_t got = getrandom(bytes + filled, length - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        filled += static_cast<std::size_t>(got);
    }
    return 0;
}
#endif

namespace pelora::test {

AllocationCounter::AllocationCounter() noexcept {
    allocation_log = {true, 0, 0};
}
AllocationCounter::~AllocationCounter() {
    allocation_log.armed = false;
}
std::size_t AllocationCounter::count() const noexcept {
    return allocation_log.count;
}
std::size_t AllocationCounter::last_size() const noexcept {
    return allocation_log.last_size;
}

EntropyRecorder::EntropyRecorder(bool fail) noexcept {
    entropy_calls.store(0, std::memory_order_relaxed);
    entropy_last_length.store(0, std::memory_order_relaxed);
    entropy_fails.store(fail, std::memory_order_relaxed);
    entropy_armed.store(true, std::memory_order_release);
}
EntropyRecorder::~EntropyRecorder() {
    entropy_armed.store(false, std::memory_order_release);
}
std::size_t EntropyRecorder::calls() const noexcept {
    return entropy_calls.load(std::memory_order_relaxed);
}
std::size_t EntropyRecorder::last_length() const noexcept {
    return entropy_last_length.load(std::memory_order_relaxed);
}

}  // namespace pelora::test
