// Admission: which WebSocket client may receive the audio.
//
// The bridge's only access check, run on every valid opening handshake before it is answered. A
// client is admitted when its request path is "/" followed by the session code in plain decimal
// and its one Host field (and the authority of an absolute-form target) names the bridge's own
// address; every other request gets the same bare 403. The listener is bound to loopback only and a
// code serves one connection, so the path and the Host field are all there is to check (the Host
// check turns away pages that reach 127.0.0.1 through a rebinding DNS name).
//
// The address is judged first: a request that does not name the bridge is refused before its
// path is compared with the code, so it tells its sender nothing about the code. A request that
// names the bridge and another path is a wrong code, which the bridge counts against the code
// (WrongCodeLimit).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

namespace pelora {

enum class Admission {
    admitted,
    wrong_code,  // the request names the bridge, its path is not the code's: refused
    refused,     // refused before the code was compared (the Host, the target's authority)
};

/// [bridge-thread] Admits `request` for the session `code` (never 0): an absolute-form target's
/// authority equals BRIDGE_ADDR, the request has one Host field, whose value, trimmed of optional
/// whitespace, equals BRIDGE_ADDR, and the target's path (before any "?", after the authority of
/// an absolute-form target, "/" when empty) equals "/" + `code` byte for byte. Both refusals get
/// the same 403.
[[nodiscard]] Admission admit_request(const boost::beast::http::request_header<>& request,
                                      std::uint32_t code);

/// The path of a request target as admission sees it (exposed for tests).
[[nodiscard]] std::string_view request_path(std::string_view target) noexcept;

/// The authority of an absolute-form target ("http://127.0.0.1:39741/..." gives
/// "127.0.0.1:39741"); std::nullopt for a target of another form (exposed for tests).
[[nodiscard]] std::optional<std::string_view> request_authority(std::string_view target) noexcept;

/// The refusal, the same for every cause: "HTTP/1.1 403 Forbidden", no fields, no body.
[[nodiscard]] boost::beast::http::response<boost::beast::http::empty_body> forbidden_response();

}  // namespace pelora
