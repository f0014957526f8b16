// Clients for abusing a bridge on 127.0.0.1:39741: a well-behaved streaming client on Beast's
// WebSocket, and raw sockets that misbehave on purpose (wrong requests, trickled or stalled
// handshakes, unmasked or oversized frames, resets, half-closes, readers that stop reading).
//
// Every operation is bounded in time: raw sockets carry receive and send timeouts, and the Beast
// client runs its asynchronous operations against a deadline. Nothing here knows the bridge's
// internals; it sees only what a browser or an attacker on the same machine would see.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/bridge_service.hpp"
#include "eventually.hpp"
#include "frame_ring/frame_ring.hpp"

namespace pelora::soak {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/// The longest wait for a TCP connect to the bridge, whatever the operation's own bound: past
/// TCP's first retransmission of a SYN (1 s), so that a SYN lost on a loaded machine costs a
/// second, not the session (a bound of 1 s failed exactly then).
inline constexpr milliseconds CONNECT_LIMIT{3000};

/// How long the soak waits for what a session leaves behind. Generous: the bridge reacts within
/// a pass or a socket timeout (BRIDGE_TIMINGS); this allows for a loaded machine and sanitizer
/// builds.
inline constexpr milliseconds SETTLE{2000};

// ---------------------------------------------------------------------------------------------
// Requests and frames as bytes

/// An opening handshake for `target`. `host` absent: no Host field at all. `extra` is appended
/// verbatim before the blank line (each field with its own "\r\n").
/// The request target that asks for admission with `code`: "/" and the code in plain decimal.
[[nodiscard]] std::string session_target(std::uint32_t code);

[[nodiscard]] std::string upgrade_request(std::string_view target,
                                          std::optional<std::string_view> host = BRIDGE_ADDR,
                                          std::string_view extra = {});

/// A plain page request, without the upgrade fields.
[[nodiscard]] std::string page_request(std::string_view target);

enum class Opcode : std::uint8_t {
    continuation = 0,
    text = 1,
    binary = 2,
    close = 8,
    ping = 9,
    pong = 10
};

/// One client frame. `masked` false breaks the rule that a client masks every frame;
/// `claimed_length` (when set) is written into the header in place of the payload's length.
[[nodiscard]] std::string client_frame(Opcode opcode, std::string_view payload, bool masked = true,
                                       std::optional<std::uint64_t> claimed_length = {});

// ---------------------------------------------------------------------------------------------
// Raw connections

/// How the bridge answered an opening handshake.
enum class Reply {
    switching,        // 101
    forbidden,        // exactly "HTTP/1.1 403 Forbidden" with no fields and no body
    bad_request,      // exactly the bridge's 400 to a request of the wrong form
    other_version,    // exactly the bridge's 426 that names version 13
    other,            // any other bytes
    closed_silently,  // the connection ended without a byte
    timed_out,        // no complete answer within the read timeout, connection still open
};
[[nodiscard]] const char* to_string(Reply reply);

/// One frame from the server, as read off the wire.
struct ServerFrame {
    bool fin = false;
    Opcode opcode = Opcode::continuation;
    bool masked = false;  // a server must never mask
    std::string payload;
};

class RawConnection {
  public:
    /// Connects to 127.0.0.1:39741; nullopt when nothing accepts there. `receive_buffer` > 0
    /// shrinks SO_RCVBUF before connecting, so that a reader that stops reading stalls the
    /// sender early.
    [[nodiscard]] static std::optional<RawConnection> open(
        milliseconds io_timeout = milliseconds(500), int receive_buffer = 0);
    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection();

    [[nodiscard]] bool send(std::string_view bytes);
    /// Sends byte by byte with `gap` between bytes; false when a send fails.
    [[nodiscard]] bool send_trickled(std::string_view bytes, std::chrono::microseconds gap);

    /// Reads the answer to a handshake: up to the blank line, or until close or timeout.
    [[nodiscard]] Reply read_reply();

    /// The next server frame; nullopt on close, reset, timeout or a malformed header.
    [[nodiscard]] std::optional<ServerFrame> read_frame();

    /// True when the peer ends the connection (EOF or reset) within `within`, discarding
    /// whatever it sends first.
    [[nodiscard]] bool ended_by_peer(milliseconds within);

    void half_close();  // shutdown(SHUT_WR): no more bytes from us, still reading
    void reset();       // SO_LINGER 0 then close: an RST instead of a FIN
    void close();

    [[nodiscard]] int fd() const noexcept { return fd_; }

  private:
    explicit RawConnection(int fd) noexcept : fd_(fd) {}
    [[nodiscard]] bool read_exact(char* out, std::size_t n);
    int fd_ = -1;
    std::string pending_;  // bytes read past a handshake answer
};

/// Whether anything accepts TCP connections on 127.0.0.1:39741 right now.
[[nodiscard]] bool bridge_port_accepts();

// ---------------------------------------------------------------------------------------------
// The audio that the tests push and expect back, bit for bit

/// Frame number k as the producer pushes it: the left sample's bits are k, the right sample's
/// bits are k ^ 0xA5A5A5A5. Every 32-bit pattern occurs, NaNs and subnormals included.
[[nodiscard]] StereoFrame pattern_frame(std::uint32_t k) noexcept;

/// Checks a stream of audio messages against the pattern: rate field, whole frames, intact
/// pairs, frame numbers strictly increasing across messages.
class PatternChecker {
  public:
    explicit PatternChecker(std::uint32_t sample_rate) : sample_rate_(sample_rate) {}
    /// False (with `error()` saying why) on the first message that breaks the pattern.
    bool take(std::string_view payload);
    [[nodiscard]] std::size_t frames() const noexcept { return frames_; }
    [[nodiscard]] std::size_t messages() const noexcept { return messages_; }
    [[nodiscard]] std::size_t gaps() const noexcept { return gaps_; }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

  private:
    std::uint32_t sample_rate_;
    std::optional<std::uint32_t> last_;
    std::size_t frames_ = 0, messages_ = 0, gaps_ = 0;
    std::string error_;
};

// ---------------------------------------------------------------------------------------------
// A well-behaved browser, on Beast's WebSocket client

class StreamingClient {
  public:
    StreamingClient();
    ~StreamingClient();
    StreamingClient(const StreamingClient&) = delete;
    StreamingClient& operator=(const StreamingClient&) = delete;

    /// TCP connect and opening handshake for "/<code>" with the right Host; false on refusal.
    [[nodiscard]] bool connect(std::uint32_t code, milliseconds within = milliseconds(1000));
    /// The next binary message's payload; nullopt on close, error or timeout.
    [[nodiscard]] std::optional<std::string> read_binary(milliseconds within = milliseconds(1000));
    [[nodiscard]] bool ping(std::string_view payload, milliseconds within = milliseconds(1000));
    /// Pongs received so far (Beast reports them through its control callback).
    [[nodiscard]] std::size_t pongs() const noexcept;
    /// The closing handshake from our side; returns once it is done or the deadline passed.
    void close(milliseconds within = milliseconds(500));

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------
// The process's own resources

[[nodiscard]] std::size_t open_descriptors();  // entries of /proc/self/fd
[[nodiscard]] std::size_t threads();           // entries of /proc/self/task

/// A listening TCP socket of this network namespace, as /proc/net/tcp and tcp6 show it.
struct Listener {
    bool ipv6 = false;
    std::string local_address;  // the kernel's hex form: "0100007F" is 127.0.0.1
};
/// Every socket in the LISTEN state on `port`, IPv4 and IPv6.
[[nodiscard]] std::vector<Listener> listeners_on(std::uint16_t port);

/// Why the latest connect of this thread to the bridge failed, with the TCP states of every
/// socket on the bridge's port at that moment ("nothing accepted the connection (...)").
[[nodiscard]] std::string nothing_accepted();

using testing::eventually;

}  // namespace pelora::soak
