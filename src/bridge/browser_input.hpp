// What the bridge reads from an admitted browser: one WebSocket frame per input check.
//
// The browser has nothing to say to the bridge but pings, pongs and its close; any data ends the
// session. So the bridge reads frames itself rather than through Beast's read, which hands back
// only data messages (it answers pings inside and then waits on for data, past every input
// check) and would buffer a message of any size first. Here a frame of up to 125 bytes of payload
// is read whole; a longer one ends the session from its header, before any payload is read. The
// most the bridge ever reads from a browser at once is one short frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "bridge/deadline_socket.hpp"

namespace pelora {

/// One frame from the browser, as far as the bridge cares.
struct BrowserFrame {
    enum class Kind {
        ping,
        pong,
        close,
        refused,  // data, a continuation, an unknown opcode, or a frame RFC 6455 forbids a client
        lost,     // the read failed: timeout, end of stream, socket error
    };
    Kind kind = Kind::lost;
    std::array<std::uint8_t, 125> payload{};  // unmasked; ping and close only
    std::size_t payload_size = 0;

    [[nodiscard]] std::span<const std::uint8_t> payload_bytes() const noexcept {
        return {payload.data(), payload_size};
    }
};

class BrowserInput {
  public:
    /// [bridge-thread] Reads from `socket`, after the bytes that arrived with the request.
    BrowserInput(DeadlineSocket& socket, boost::asio::const_buffer early_bytes);

    /// Whether a frame has begun to arrive: buffered bytes, or input waiting on the socket.
    /// `ended` when the peer closed or the socket failed.
    [[nodiscard]] socket_calls::Input check() const noexcept;

    /// Reads one frame, waiting no longer than the socket's deadline.
    [[nodiscard]] BrowserFrame read_frame();

    // ------------------------------------------------------------------------------------------
  private:
    bool fill(std::size_t size);  // until `size` bytes are buffered; false on a failed read

    DeadlineSocket& socket_;
    boost::beast::flat_buffer pending_;
};

/// The close frame that answers the browser's close with `payload`: its status code echoed, an
/// empty close for an empty one, 1002 "Protocol violation" for a code that may not be sent (or a
/// one-byte payload, which holds no code), and 1007 "Invalid UTF-8" for a reason that is not
/// UTF-8.
[[nodiscard]] boost::beast::websocket::close_reason close_reply(
    std::span<const std::uint8_t> payload);

/// Whether an endpoint may send `code` in a close frame (RFC 6455 section 7.4 and the IANA
/// registry): 1000-1003, 1007-1014, 3000-4999.
[[nodiscard]] constexpr bool close_code_may_be_sent(std::uint16_t code) noexcept {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

}  // namespace pelora
