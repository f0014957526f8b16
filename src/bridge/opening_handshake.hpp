// The opening handshake of an accepted connection: read the upgrade request, judge it, answer it.
//
// A request that asks for no WebSocket upgrade at all, a plain page request for one, is closed
// without an answer: the bridge serves no pages. An upgrade request is judged by its form first,
// before any code is looked at: one for another WebSocket version gets the 426 that names version
// 13 (RFC 6455 section 4.4), one that breaks the handshake's rules (RFC 6455 section 4.2.1, or
// two Host fields, RFC 9112 section 3.2) the 400. Neither depends on the code, so neither tells a
// guessing client anything about it; only a well-formed opening handshake reaches admission, and
// the 403. Beast checks the request and sets its stream up for the session, but the 101 on the
// wire is the bridge's own, with the upgrade fields and Sec-WebSocket-Accept only (Beast's would
// also name the library and its version to every local client).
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

/// What a request is by its form alone.
enum class RequestForm {
    not_an_upgrade,     // no GET of HTTP/1.1 (a later version is read as 1.1) with an Upgrade
                        // field holding "websocket" and a Connection field holding "upgrade"
    other_version,      // an upgrade whose one Sec-WebSocket-Version is not 13
    malformed,          // an upgrade with several Host fields, with no Sec-WebSocket-Version
                        // or several, or without exactly one Sec-WebSocket-Key, of 16 bytes
                        // in base64
    opening_handshake,  // the rest: what admission judges (Beast's accept answers these 101)
};

/// [bridge-thread] The form of `request` (field names and tokens without regard to case).
[[nodiscard]] RequestForm request_form(const boost::beast::http::request_header<>& request);

/// Whether `key` is a Sec-WebSocket-Key value: 16 bytes in base64, 24 characters with their
/// two "=" of padding (exposed for tests).
[[nodiscard]] bool is_websocket_key(std::string_view key) noexcept;

enum class Handshake {
    unread,           // the request did not arrive whole by the deadline, or is too large
    not_a_handshake,  // no answer was sent
    other_version,    // the 426 naming version 13 was sent
    bad_request,      // the 400 was sent
    refused,          // the 403 was sent, the code not compared (the Host, or no code)
    wrong_code,       // the 403 was sent: the request named the bridge and another code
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
