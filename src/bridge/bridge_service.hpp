// The bridge: one instance's network worker, the body of its thread "Pelora Send".
//
// While `session_code` is set it listens on BRIDGE_ADDR (loopback only), admits one browser whose
// upgrade request names that code, and streams every frame the audio thread puts into the ring to
// that browser as binary WebSocket messages. It owns the listener, at most one connection and the
// ring's consumer end; it talks to the rest of the instance only through BridgeShared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "bridge/bridge_shared.hpp"
#include "frame_ring/frame_ring.hpp"

namespace pelora {

/// The only address the bridge binds, and the only Host value it admits.
inline constexpr const char* BRIDGE_ADDR = "127.0.0.1:39741";

namespace detail {
// The decimal port after the colon of an "a.b.c.d:port" address, read at compile time.
consteval std::uint16_t port_of(std::string_view address) {
    const std::size_t colon = address.rfind(':');
    unsigned port = 0;
    for (const char digit : address.substr(colon + 1)) port = port * 10 + unsigned(digit - '0');
    return static_cast<std::uint16_t>(port);
}
}  // namespace detail

/// BRIDGE_ADDR's port, for binding and connecting.
inline constexpr std::uint16_t BRIDGE_PORT = detail::port_of(BRIDGE_ADDR);
static_assert(std::string_view(BRIDGE_ADDR).starts_with("127.0.0.1:"), "loopback only");

/// The send buffer the bridge asks for on each accepted connection: 50 ms of audio at 192 kHz,
/// the highest rate it expects (Linux reserves twice what is asked, so 100 ms there). The
/// system's own size grows to megabytes, seconds of audio, which a receiver that stops reading
/// would take while it kept its session, its latency growing. Bounded, the buffers fill within
/// about a second of audio at any rate, a write then waits out its timeout, and the session ends.
inline constexpr int BRIDGE_SEND_BUFFER = 192000 / 20 * int(sizeof(StereoFrame));

/// Every timer of the bridge thread.
struct BridgeTimings {
    /// Sleep at the start of every pass while no browser is served.
    std::chrono::milliseconds pass_interval;
    /// Sleep of the streaming loop while the ring is empty and no keep-alive is due.
    std::chrono::milliseconds empty_ring_sleep;
    /// Longest wait of one read (a frame from the browser) or one write (a message to it).
    std::chrono::milliseconds socket_timeout;
    /// Least time between two looks for input from the browser.
    std::chrono::milliseconds input_check_interval;
    /// Longest time without an outgoing message: then a frameless one goes out.
    std::chrono::milliseconds keep_alive_interval;
    /// Longest time from accepting a connection to having read its whole upgrade request. The
    /// waiting connections wait together (PendingConnections), so a silent client holds only
    /// its own place this long. A browser writes its whole request at once, as soon as it is
    /// connected: it has usually arrived before the next pass accepts the connection, and a
    /// scheduling delay on a loaded machine is milliseconds, not the socket timeout that this
    /// equals.
    std::chrono::milliseconds handshake_deadline;
};

inline constexpr BridgeTimings BRIDGE_TIMINGS{
    .pass_interval = std::chrono::milliseconds(25),
    .empty_ring_sleep = std::chrono::milliseconds(2),
    .socket_timeout = std::chrono::milliseconds(200),
    .input_check_interval = std::chrono::milliseconds(60),
    .keep_alive_interval = std::chrono::milliseconds(300),
    .handshake_deadline = std::chrono::milliseconds(200),
};

class BridgeService {
  public:
    /// [bridge-thread] Runs until it sees `shutdown`, then closes its sockets and returns,
    /// releasing `consumer` and its reference to `shared`. Reports nothing but `connected` and
    /// `port_busy`; every network failure ends only the current connection or attempt.
    static void run(std::shared_ptr<BridgeShared> shared, FrameConsumer consumer);
};

}  // namespace pelora
