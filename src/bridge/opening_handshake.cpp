#include "bridge/opening_handshake.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/write.hpp>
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
namespace {

constexpr unsigned HTTP_1_1 = 11;

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Reads until the request line is in (or the limit is reached, or the read failed), then lets a
// later HTTP version pass as HTTP/1.1: Beast's parser knows only 1.0 and 1.1, and a server
// answers a later minor or major version with the highest it speaks.
void read_as_http_1_1(DeadlineSocket& socket, boost::beast::flat_buffer& bytes) {
    constexpr std::string_view LINE_END = "\r\n";
    const auto text = [&] {
        return std::string_view(static_cast<const char*>(bytes.data().data()), bytes.size());
    };
    while (text().find(LINE_END) == std::string_view::npos) {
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
    if (10 * (version[5] - '0') + (version[7] - '0') <= 11) return;
    char* digits = static_cast<char*>(bytes.data().data()) + space + 1 + 5;
    digits[0] = '1';
    digits[2] = '1';
}

// Sec-WebSocket-Accept of Beast's 101, if that is what `response` is.
std::optional<std::string> accept_of_switching(const std::string& response) {
    http::response_parser<http::empty_body> parser;
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(response), ec);
    if (ec || !parser.is_header_done()) return std::nullopt;
    const auto& header = parser.get();
    if (header.result() != http::status::switching_protocols) return std::nullopt;
    const auto accept = header.find(http::field::sec_websocket_accept);
    if (accept == header.end()) return std::nullopt;
    return std::string(accept->value());
}

bool is_base64_digit(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '+' || c == '/';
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

std::string switching_protocols_response(std::string_view accept) {
    std::string response =
        "HTTP/1.1 101 Switching Protocols\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\n"
        "Sec-WebSocket-Accept: ";
    response.append(accept);
    response.append("\r\n\r\n");
    return response;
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
    std::string beast_response;
    socket.capture_writes(&beast_response);
    ws.accept(request, ec);
    socket.capture_writes(nullptr);
    const std::optional<std::string> accept = accept_of_switching(beast_response);
    if (ec || !accept) return Handshake::failed;
    boost::asio::write(socket, boost::asio::buffer(switching_protocols_response(*accept)), ec);
    return ec ? Handshake::failed : Handshake::admitted;
}

}  // namespace pelora
