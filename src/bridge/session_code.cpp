// The generator asks the system for exactly four bytes, the smallest request that covers the
// code range; getentropy (BCryptGenRandom on Windows) serves such a request without blocking once
// the system pool is seeded, so one call either fills the buffer or fails.
#include "bridge/session_code.hpp"

#if defined(_WIN32)
#include <windows.h>

#include <bcrypt.h>  // after <windows.h>, whose types it uses
#else
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>  // getentropy's declaration there; Linux has it in <unistd.h>
#endif
#endif

#include <cstdio>
#include <cstring>
#include <exception>

namespace pelora {

namespace {

bool fill_from_system(unsigned char (&bytes)[sizeof(std::uint32_t)]) noexcept {
#if defined(_WIN32)
    // The system's preferred generator, without an algorithm handle; NTSTATUS >= 0 is success.
    return BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
#else
    return getentropy(bytes, sizeof bytes) == 0;
#endif
}

}  // namespace

std::uint32_t new_session_code() {
    unsigned char bytes[sizeof(std::uint32_t)];
    if (!fill_from_system(bytes)) {
        // Without entropy a code could be guessed; there is no safe fallback to offer instead.
        std::fputs("system entropy\n", stderr);
        std::terminate();
    }
    std::uint32_t r;
    std::memcpy(&r, bytes, sizeof r);
    return session_code_from_entropy(r);
}

std::string session_code_display(std::uint32_t code) {
    // "429496 7295" is the longest form: 10 digits and a space, plus the terminator.
    char text[16];
    const int length =
        std::snprintf(text, sizeof text, "%u %04u", static_cast<unsigned>(code / 10000),
                      static_cast<unsigned>(code % 10000));
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace pelora
