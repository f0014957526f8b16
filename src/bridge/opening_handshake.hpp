// Whether a request is a WebSocket opening handshake (RFC 6455 section 4.2.1), before admission
// looks at it. Anything else, a plain page request for one, is closed without an answer: the
// bridge never speaks HTTP beyond the 101 and the 403.
#pragma once

#include <boost/beast/http/message.hpp>

namespace pelora {

/// [bridge-thread] GET, HTTP/1.1, an Upgrade field holding "websocket", a Connection field holding
/// "upgrade" (tokens without regard to case), Sec-WebSocket-Version 13 and a Sec-WebSocket-Key
/// of at most 24 characters (the size of a valid one). These are also the conditions under which
/// Beast's accept answers 101 rather than an error page of its own.
[[nodiscard]] bool is_opening_handshake(const boost::beast::http::request_header<>& request);

}  // namespace pelora
