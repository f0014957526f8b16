#include "bridge/opening_handshake.hpp"

#include <algorithm>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "bridge/admission.hpp"
#include "bridge/bridge_service.hpp"

namespace pelora {
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace {

// Beast keeps a version as ten times the major number plus the minor, so HTTP/1.1 is 11.
constexpr unsigned HTTP_1_1 = 11;

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Reads until the request line is in (or the limit is reached, or the read failed), then lets a
// later HTTP version pass as HTTP/1.1, as a server answers a later minor or major version with
// the highest it speaks. This is done on the bytes, before Beast sees them, because Beast's
// parser fails a request line of any version but 1.0 and 1.1 and has no hook to change that.
void read_as_http_1_1(DeadlineSocket& socket, boost::beast::flat_buffer& bytes) {
    constexpr std::string_view LINE_END = "\r\n";
    // Makes a fresh view at each call, since prepare may move the bytes to other memory.
    const auto text = [&] {
        return std::string_view(static_cast<const char*>(bytes.data().data()), bytes.size());
    };
    while (text().find(LINE_END) == std::string_view::npos) {
        // prepare throws when asked for more than max_size allows, so each read is cut to the
        // space left.
        const std::size_t room = std::min<std::size_t>(512, bytes.max_size() - bytes.size());
        if (room == 0) return;
        boost::beast::error_code ec;
        bytes.commit(socket.read_some(bytes.prepare(room), ec));
        if (ec) return;  // the parser meets the same end
    }
    const std::string_view line = text().substr(0, text().find(LINE_END));
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) return;
    const std::string_view version = line.substr(space + 1);
    if (version.size() != 8 || !version.starts_with("HTTP/") || !is_digit(version[5]) ||
        version[6] != '.' || !is_digit(version[7]))
        return;
    // HTTP/1.0 gives 10 and stays, to be turned down by is_opening_handshake; HTTP/1.2 gives 12
    // and HTTP/2.0 gives 20, and both are rewritten.
    if (10 * (version[5] - '0') + (version[7] - '0') <= 11) return;
    // Past the space and "HTTP/", so digits[0] is the major number, digits[1] the dot and
    // digits[2] the minor.
    char* digits = static_cast<char*>(bytes.data().data()) + space + 1 + 5;
    digits[0] = '1';
    digits[2] = '1';
}

bool is_base64_digit(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '+' || c == '/';
}

// The 101 the bridge sends: the upgrade fields and Sec-WebSocket-Accept only, in that order.
http::response<http::empty_body> switching_protocols_response(const std::string& accept) {
    http::response<http::empty_body> response;
    response.version(HTTP_1_1);
    response.result(http::status::switching_protocols);
    response.set(http::field::upgrade, "websocket");
    response.set(http::field::connection, "Upgrade");
    response.set(http::field::sec_websocket_accept, accept);
    return response;
}

// The answers to a request of the wrong form. The bridge keeps no HTTP connection open past its
// answer, so they say "close" (RFC 9112 section 9.6); the 403 of admission stays bare.
http::response<http::empty_body> bad_request_response() {
    http::response<http::empty_body> response;
    response.version(HTTP_1_1);
    response.result(http::status::bad_request);
    response.set(http::field::connection, "close");
    return response;
}

// The 426 names the version the bridge speaks (RFC 6455 section 4.4) and, as every 426 must, the
// protocol to upgrade to, with the connection option that goes with Upgrade (RFC 9110 sections
// 7.8 and 15.5.22).
http::response<http::empty_body> upgrade_required_response() {
    http::response<http::empty_body> response;
    response.version(HTTP_1_1);
    response.result(http::status::upgrade_required);
    response.set(http::field::upgrade, "websocket");
    response.set(http::field::connection, "Upgrade, close");
    response.set(http::field::sec_websocket_version, "13");
    return response;
}

}  // namespace

bool is_websocket_key(std::string_view key) noexcept {
    // 16 bytes are five groups of three (20 digits) and one byte left over: two digits and "==".
    constexpr std::size_t DIGITS = 22;
    return key.size() == DIGITS + 2 && key.ends_with("==") &&
           std::all_of(key.begin(), key.begin() + DIGITS, is_base64_digit);
}

RequestForm request_form(const http::request_header<>& request) {
    if (!boost::beast::websocket::is_upgrade(request)) return RequestForm::not_an_upgrade;
    if (request.count(http::field::host) > 1) return RequestForm::malformed;
    // The version first: what the rest must be depends on it. Each field may appear once only
    // (RFC 6455 sections 11.3.1 and 11.3.5).
    if (request.count(http::field::sec_websocket_version) != 1) return RequestForm::malformed;
    if (request[http::field::sec_websocket_version] != "13") return RequestForm::other_version;
    if (request.count(http::field::sec_websocket_key) != 1) return RequestForm::malformed;
    const auto key = request[http::field::sec_websocket_key];
    if (!is_websocket_key({key.data(), key.size()})) return RequestForm::malformed;
    return RequestForm::opening_handshake;
}

Handshake run_opening_handshake(BridgeWebSocket& ws, boost::beast::flat_buffer& request_bytes,
                                std::optional<std::uint32_t> code) {
    DeadlineSocket& socket = ws.next_layer();
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(MAX_REQUEST_SIZE));
    read_as_http_1_1(socket, request_bytes);
    boost::beast::error_code ec;
    http::read(socket, request_bytes, parser, ec);
    if (ec) return Handshake::unread;
    const http::request<http::empty_body>& request = parser.get();
    const RequestForm form = request_form(request);
    if (form == RequestForm::not_an_upgrade) return Handshake::not_a_handshake;
    socket.set_deadline(DeadlineSocket::Clock::now() + BRIDGE_TIMINGS.socket_timeout);
    if (form == RequestForm::other_version) {
        http::write(socket, upgrade_required_response(), ec);
        return Handshake::other_version;
    }
    if (form == RequestForm::malformed) {
        http::write(socket, bad_request_response(), ec);
        return Handshake::bad_request;
    }
    const Admission admission = code ? admit_request(request, *code) : Admission::refused;
    if (admission != Admission::admitted) {
        http::write(socket, forbidden_response(), ec);
        return admission == Admission::wrong_code ? Handshake::wrong_code : Handshake::refused;
    }
    ws.read_message_max(125);  // never read through Beast; a limit all the same
    ws.auto_fragment(false);
    ws.binary(true);
    // Beast's accept checks the request once more and sets its stream up for the session; its
    // decorator shows the bridge the Sec-WebSocket-Accept that Beast computed. Beast's own 101
    // cannot go on the wire: after every decorator it adds a Server field naming the library and
    // its version whenever the response has none (Boost 1.74, websocket/impl/accept.hpp), so a
    // decorator cannot take that field out. Beast's write of it is discarded, and the bridge
    // writes its own 101 with the same accept value.
    std::string accept;
    ws.set_option(websocket::stream_base::decorator([&accept](websocket::response_type& response) {
        if (response.result() != http::status::switching_protocols) return;
        const auto value = response[http::field::sec_websocket_accept];
        accept.assign(value.data(), value.size());
    }));
    socket.discard_writes(true);
    ws.accept(request, ec);
    socket.discard_writes(false);
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
    if (ec || accept.empty()) return Handshake::failed;
    http::write(socket, switching_protocols_response(accept), ec);
    return ec ? Handshake::failed : Handshake::admitted;
}

}  // namespace pelora
