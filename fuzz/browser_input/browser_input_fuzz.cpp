// Any bytes from an admitted browser: never a crash; the session goes on exactly through pings
// and pongs and ends on anything else; every ping is answered with its own payload, and the end
// is the close frame it must be.
//
// A real opening handshake runs first over a socket pair, with the bridge's DeadlineSocket and
// Beast's accept; the first input byte decides how many of the rest arrive together with the
// request (they reach BrowserInput as early bytes), the others arrive after it. The input is then
// read as the bridge's streaming loop reads it, one frame per check, and the connection is ended
// as the bridge ends it. An independent walk over the same bytes says which frames the browser
// sent and how the session must end; the bytes that reach the browser are checked against it.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bridge/browser_input.hpp"
#include "bridge/deadline_socket.hpp"
#include "socket_pair.hpp"

namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using WebSocket = websocket::stream<pelora::DeadlineSocket, false>;
using Clock = std::chrono::steady_clock;

constexpr std::string_view REQUEST =
    "GET /12345678 HTTP/1.1\r\nHost: 127.0.0.1:39741\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "browser input: %s\n", what);
    std::abort();
}

// What the browser sent, frame by frame, by the rules: masked, no reserved bit, final, at most
// 125 bytes of payload, and only ping and pong keep the session going.
struct Expected {
    std::vector<std::string> pings;    // payloads, in order
    std::optional<std::string> close;  // the close frame's payload, when a close ended it
};

Expected walk(std::string_view bytes) {
    Expected expected;
    for (;;) {
        if (bytes.size() < 2) return expected;
        const auto b0 = static_cast<std::uint8_t>(bytes[0]);
        const auto b1 = static_cast<std::uint8_t>(bytes[1]);
        const std::size_t length = b1 & 0x7F;
        if ((b1 & 0x80) == 0 || (b0 & 0x70) != 0 || length > 125) return expected;
        if (bytes.size() < 6 + length) return expected;
        std::string payload(bytes.substr(6, length));
        for (std::size_t i = 0; i < length; ++i) payload[i] ^= bytes[2 + i % 4];
        bytes.remove_prefix(6 + length);
        if ((b0 & 0x80) == 0) return expected;
        switch (b0 & 0x0F) {
            case 0x9:
                expected.pings.push_back(std::move(payload));
                break;
            case 0xA:
                break;
            case 0x8:
                expected.close = std::move(payload);
                return expected;
            default:
                return expected;
        }
    }
}

// UTF-8 as RFC 3629 (section 4) defines it: each lead byte's range, the range of the byte after
// it, and the sequence's length; every further byte is 80..BF.
bool is_utf8(std::string_view text) {
    struct Sequence {
        std::uint8_t lead_low, lead_high, next_low, next_high;
        std::size_t length;
    };
    constexpr Sequence SEQUENCES[] = {
        {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    for (std::size_t i = 0; i < text.size();) {
        const Sequence* found = nullptr;
        for (const Sequence& sequence : SEQUENCES)
            if (byte(i) >= sequence.lead_low && byte(i) <= sequence.lead_high) found = &sequence;
        if (found == nullptr || i + found->length > text.size()) return false;
        for (std::size_t k = 1; k < found->length; ++k) {
            const std::uint8_t low = k == 1 ? found->next_low : 0x80;
            const std::uint8_t high = k == 1 ? found->next_high : 0xBF;
            if (byte(i + k) < low || byte(i + k) > high) return false;
        }
        i += found->length;
    }
    return true;
}

// The payload of the bridge's close frame in answer to a browser's close payload.
std::string close_answer(const std::optional<std::string>& browser_close) {
    if (!browser_close || browser_close->empty()) return {};
    const std::string violation = std::string("\x03\xea", 2) + "Protocol violation";
    if (browser_close->size() < 2) return violation;
    const auto code =
        static_cast<std::uint16_t>(static_cast<std::uint8_t>((*browser_close)[0]) << 8 |
                                   static_cast<std::uint8_t>((*browser_close)[1]));
    const bool may_be_sent = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                             (code >= 3000 && code <= 4999);
    if (!may_be_sent) return violation;
    if (!is_utf8(std::string_view(*browser_close).substr(2)))
        return std::string("\x03\xef", 2) + "Invalid UTF-8";
    return browser_close->substr(0, 2);
}

// The server's frames as the browser reads them.
std::vector<std::pair<std::uint8_t, std::string>> frames_of(std::string_view bytes) {
    std::vector<std::pair<std::uint8_t, std::string>> frames;
    while (bytes.size() >= 2) {
        const auto b0 = static_cast<std::uint8_t>(bytes[0]);
        const auto b1 = static_cast<std::uint8_t>(bytes[1]);
        if ((b1 & 0x80) != 0 || (b1 & 0x7F) > 125) fault("a masked or long frame from the bridge");
        const std::size_t length = b1 & 0x7F;
        if (bytes.size() < 2 + length) fault("a cut frame from the bridge");
        frames.emplace_back(b0, std::string(bytes.substr(2, length)));
        bytes.remove_prefix(2 + length);
    }
    if (!bytes.empty()) fault("a stray byte from the bridge");
    return frames;
}

// The streaming loop's input side: one frame per check until the session ends. Returns the
// pings seen, and the reply the connection ends with.
websocket::close_reason serve(WebSocket& ws, boost::beast::flat_buffer& request_bytes,
                              std::vector<std::string>& pings) {
    pelora::DeadlineSocket& socket = ws.next_layer();
    pelora::BrowserInput input(socket, request_bytes.data());
    for (;;) {
        switch (input.check()) {
            case pelora::socket_calls::Input::none:
                fault("no input and no end after the end");
            case pelora::socket_calls::Input::ended:
                return {};
            case pelora::socket_calls::Input::waiting:
                break;
        }
        socket.set_deadline(Clock::now() + std::chrono::milliseconds(200));
        const pelora::BrowserFrame frame = input.read_frame();
        switch (frame.kind) {
            case pelora::BrowserFrame::Kind::pong:
                continue;
            case pelora::BrowserFrame::Kind::ping: {
                const auto* payload = reinterpret_cast<const char*>(frame.payload.data());
                pings.emplace_back(payload, frame.payload_size);
                boost::beast::error_code ec;
                ws.pong(websocket::ping_data(payload, frame.payload_size), ec);
                if (ec) fault("a pong could not be written");
                continue;
            }
            case pelora::BrowserFrame::Kind::close:
                return pelora::close_reply(frame.payload_bytes());
            case pelora::BrowserFrame::Kind::refused:
            case pelora::BrowserFrame::Kind::lost:
                return {};
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 32768) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t early = std::min<std::size_t>(data[0], input.size());
    const std::array<int, 2> ends = pelora::fuzz::socket_pair();
    if (!pelora::fuzz::send_all(ends[1],
                                std::string(REQUEST) + std::string(input.substr(0, early))))
        std::abort();

    // The browser reads all along, as a live one would: unread pongs would fill the socket pair
    // (each costs far more buffer than its few bytes) and block the bridge's next write.
    std::string answer;
    std::thread browser([&] { answer = pelora::fuzz::drain(ends[1]); });

    static boost::asio::io_context io;
    static const std::atomic<bool> stop{false};
    std::vector<std::string> pings;
    {
        WebSocket ws(ends[0], io.get_executor(), stop);
        pelora::DeadlineSocket& socket = ws.next_layer();
        socket.set_deadline(Clock::now() + std::chrono::milliseconds(200));
        boost::beast::flat_buffer request_bytes(8192);
        http::request_parser<http::empty_body> parser;
        boost::beast::error_code ec;
        http::read(socket, request_bytes, parser, ec);
        if (ec) fault("the opening handshake was not read");
        ws.read_message_max(125);
        ws.auto_fragment(false);
        ws.binary(true);
        ws.accept(parser.get(), ec);
        if (ec) fault("the opening handshake was not accepted");
        if (!pelora::fuzz::send_all(ends[1], input.substr(early))) std::abort();
        ::shutdown(ends[1], SHUT_WR);

        const websocket::close_reason reply = serve(ws, request_bytes, pings);
        socket.stop_reading();
        socket.set_deadline(Clock::now() + std::chrono::milliseconds(200));
        if (ws.is_open()) ws.close(reply, ec);
    }
    browser.join();  // our end is closed: the browser has read everything
    ::close(ends[1]);

    const Expected expected = walk(input);
    if (pings != expected.pings) fault("the pings read are not the pings sent");
    const std::size_t head = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.1 101 ") || head == std::string::npos) fault("no 101");
    const auto frames = frames_of(std::string_view(answer).substr(head + 4));
    if (frames.size() != expected.pings.size() + 1) fault("not one pong per ping and a close");
    for (std::size_t i = 0; i < expected.pings.size(); ++i)
        if (frames[i].first != 0x8A || frames[i].second != expected.pings[i])
            fault("a ping answered with something else than its pong");
    if (frames.back().first != 0x88 || frames.back().second != close_answer(expected.close))
        fault("the session ended with the wrong close frame");
    return 0;
}
