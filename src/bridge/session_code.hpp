// Session codes: the eight-digit number that admits one browser. The editor issues it, the user
// types it into the browser, and the bridge compares it with the request path.
#pragma once

#include <cstdint>
#include <string>

namespace pelora {

inline constexpr std::uint32_t FIRST_SESSION_CODE = 10000000;
inline constexpr std::uint32_t LAST_SESSION_CODE = 99999999;

/// [any-thread][rt-safe] Maps four entropy bytes, read as a native-order u32, onto
/// FIRST_SESSION_CODE..LAST_SESSION_CODE: (r mod 90000000) + 10000000.
[[nodiscard]] constexpr std::uint32_t session_code_from_entropy(std::uint32_t r) noexcept {
    return r % (LAST_SESSION_CODE - FIRST_SESSION_CODE + 1) + FIRST_SESSION_CODE;
}

/// [ui-thread] A fresh code from one 4-byte request to the system's entropy source. An entropy
/// failure is unrecoverable: it reports "system entropy" and ends the process; no code is made.
[[nodiscard]] std::uint32_t new_session_code();

/// [any-thread] The code as the editor shows it: code / 10000 in plain decimal, a space, then
/// code % 10000 zero-padded to four digits ("1000 0000"). Any value is shown by the same rule.
[[nodiscard]] std::string session_code_display(std::uint32_t code);

}  // namespace pelora
