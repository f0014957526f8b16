// The bound on guessing a session code: the wrong codes one issued code takes before the bridge
// withdraws it.
//
// A code is eight digits, 90,000,000 values, and it is all that stands between a local process
// and the stream. The bridge reads many requests side by side, so a process with many
// connections has thousands of codes compared a second; at that rate a code that stays issued
// long enough is found. A bound on the rate alone would only slow that down. So every wrong code
// that names the bridge counts against the code it was compared with, and the MAX_WRONG_CODES-th
// withdraws that code as "Остановить" does: `session_code` goes to 0, the editor shows no code,
// and the bridge's next pass closes the listener. However long a code stays issued, a guesser
// has at most MAX_WRONG_CODES tries at it, each at most 48 in 2^32 likely (session_code.hpp), so
// at most 1 in 8,900,000 in all; and a person who mistypes it a few times is still admitted at
// once with the right one. What this gives a local process instead is a way to withdraw the
// user's code within milliseconds, which it could already keep the browser out with in other
// ways (holding the port while no code is issued).
#pragma once

#include <atomic>
#include <cstdint>

namespace pelora {

/// The most wrong codes one issued code takes: the last of them withdraws it.
inline constexpr std::uint32_t MAX_WRONG_CODES = 10;

class WrongCodeLimit {
  public:
    /// [bridge-thread] `session_code` is the editor's code, which a withdrawal sets to 0.
    explicit WrongCodeLimit(std::atomic<std::uint32_t>& session_code) noexcept
        : session_code_(session_code) {}

    /// [bridge-thread] A request named the bridge and another code than `code`, the one it was
    /// compared with. Counts it for `code` (a count for any other code starts afresh) and, at
    /// MAX_WRONG_CODES, withdraws `code` if it is still the session's: true then.
    bool count_wrong_code(std::uint32_t code) noexcept;

  private:
    std::atomic<std::uint32_t>& session_code_;
    std::uint32_t counted_code_ = 0;
    std::uint32_t wrong_codes_ = 0;
};

}  // namespace pelora
