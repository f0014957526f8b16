// Why a browser's session ended, and the close frame each end gets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <boost/beast/websocket/rfc6455.hpp>

namespace pelora {

enum class SessionEnd {
    withdrawn,           // the editor cleared the code or took a new one
    shut_down,           // the instance is being released
    peer_closed,         // the browser sent its close frame
    peer_gone,           // end of stream or a socket error, seen by the input check
    peer_error,          // a frame from the browser did not arrive whole within the read timeout
    protocol_violation,  // data, or a frame the browser may not send (unmasked, oversized, ...)
    stalled,             // a message (or a pong) could not be written within the write timeout
    send_failed,         // writing to the browser failed otherwise: reset, closed
};

/// [bridge-thread] The close frame that ends a session: an empty one (no status code) unless the
/// browser closed first, whose `peer_close` payload is answered as close_reply answers it; none
/// at all after a failed write, which may have left a frame half sent.
[[nodiscard]] std::optional<boost::beast::websocket::close_reason> closing_frame(
    SessionEnd end, std::span<const std::uint8_t> peer_close);

}  // namespace pelora
