// One session against a live bridge, in one of many ways a client can behave or misbehave.
//
// Each script drives its client to the end and says what the session must leave behind: the
// code spent (the bridge cleared it), kept (the bridge refused the client and the code still
// admits), or replaced (the editor stored a newer code during the session). The caller checks
// that, plus `connected`, descriptors and threads, after every session.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "live_instance.hpp"

namespace pelora::soak {

enum class Fault {
    well_behaved,              // Beast client: reads the pattern bit for bit, closes cleanly
    ping_storm,                // bursts of pings while streaming: the session stays up
    stops_reading,             // tiny receive window, never reads: the bridge's write times out
    reset_while_streaming,     // SO_LINGER 0: an RST in the middle of the stream
    reset_during_handshake,    // half a request, then an RST
    half_closed_streaming,     // shutdown(SHUT_WR) once admitted
    half_closed_request,       // half a request, then shutdown(SHUT_WR)
    wrong_code,                // a path that is not "/" + the code
    wrong_host,                // Host values of rebinding pages, other ports, none at all
    plain_http,                // a page request without the upgrade fields
    trickled_handshake,        // the whole request one byte at a time: still admitted
    stalled_handshake,         // half a request, then silence longer than the read timeout
    silent_connection,         // connects and sends nothing
    oversized_frame,           // a binary frame that claims 2^40 bytes
    oversized_control_frame,   // a ping of 200 bytes (control frames end at 125)
    unmasked_frame,            // a ping without the client's mask
    garbage_after_handshake,   // bytes that are no WebSocket frame
    text_message,              // a text message: anything but ping and pong ends the session
    new_code_while_streaming,  // the editor takes a new code: the stream ends, the code stays
    withdrawn_while_streaming,  // the editor's "Остановить": the stream ends, the port closes
    second_client_refused,      // a second browser, the right code too, is refused at once
    mutated_request,            // a right request with random bytes flipped, added or dropped
    random_input,               // random bytes, or pings with a random tail, once admitted
};
inline constexpr int FAULT_KINDS = static_cast<int>(Fault::random_input) + 1;

[[nodiscard]] const char* to_string(Fault fault);

enum class Leaves { spent, kept, replaced };

struct SessionResult {
    Leaves leaves = Leaves::spent;
    std::uint32_t new_code = 0;  // for Leaves::replaced
    std::string failure;         // empty when the client saw what it had to see
};

/// Runs one session of kind `fault` against `live`, whose current code is `code` (listening).
/// `variant` picks among the kind's variations (paths, Host values, ...).
[[nodiscard]] SessionResult run_session(Fault fault, LiveInstance& live, std::uint32_t code,
                                        std::uint32_t variant);

/// A well-behaved browser that streams until it has `frames` frames, checked bit for bit
/// against the pattern, then closes. Empty when it did; otherwise what went wrong.
[[nodiscard]] std::string stream_bit_exact(LiveInstance& live, std::uint32_t code,
                                           std::size_t frames);

}  // namespace pelora::soak
