// The opening handshake of an accepted connection: read the upgrade request, judge it, answer it.
//
// A request that is no WebSocket opening handshake (RFC 6455 section 4.2.1), a plain page request
// for one, is closed without an answer: the bridge never speaks HTTP beyond the 101 and the 403.
// Beast checks the request and sets its stream up for the session, but the 101 on the wire is the
// bridge's own, with the upgrade fields and Sec-WebSocket-Accept only (Beast's would also name
// the library and its version to every local client).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bridge/deadline_socket.hpp"

namespace pelora {

using BridgeWebSocket = boost::beast::websocket::stream<DeadlineSocket, /*deflateSupported=*/false>;

/// The most bytes an upgrade request may take, its fields included.
inline constexpr std::size_t MAX_REQUEST_SIZE = 8192;

/// [bridge-thread] GET, HTTP/1.1 (a later version is read as 1.1), an Upgrade field holding
/// "websocket", a Connection field holding "upgrade" (tokens without regard to case),
/// Sec-WebSocket-Version 13 and a Sec-WebSocket-Key of at most 24 characters (the size of a valid
/// one). These are also the conditions under which Beast's accept answers 101.
[[nodiscard]] bool is_opening_handshake(const boost::beast::http::request_header<>& request);

/// The whole 101 the bridge sends: status line, Upgrade, Connection, Sec-WebSocket-Accept.
[[nodiscard]] std::string switching_protocols_response(std::string_view accept);

enum class Handshake {
    unread,           // the request did not arrive whole by the deadline, or is too large
    not_a_handshake,  // no answer was sent
    refused,          // the 403 was sent
    admitted,         // the 101 was sent; the stream is open
    failed,           // Beast turned the request down, or the 101 could not be written
};

/// [bridge-thread] Reads the request into `request_bytes` (bytes past it stay there: they are
/// the browser's first frames) with the socket's current deadline, and answers it, admitting only
/// a request for `code`; with no code (a browser is on air already) every opening handshake gets
/// the 403. The answer is written with a deadline of its own, the socket timeout from now.
[[nodiscard]] Handshake run_opening_handshake(BridgeWebSocket& ws,
                                              boost::beast::flat_buffer& request_bytes,
                                              std::optional<std::uint32_t> code);

}  // namespace pelora
