// The opening handshake of an accepted connection: the form of an upgrade request, judged before
// admission looks at its code, and every byte the bridge answers a request with.
#include "bridge/opening_handshake.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "test_sockets.hpp"

namespace pelora {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

TEST(WebSocketKey, IsSixteenBytesInBase64) {
    for (const char* key : {"dGhlIHNhbXBsZSBub25jZQ==", "AAAAAAAAAAAAAAAAAAAAAA==",
                            "+/+/+/+/+/+/+/+/+/+/+w==", "zZ09zZ09zZ09zZ09zZ09zQ=="})
        EXPECT_TRUE(is_websocket_key(key)) << key;
    for (const char* key :
         {"", "x", "dGhlIHNhbXBsZSBub25jZQ=",  // 23 characters
          "dGhlIHNhbXBsZSBub25jZQ===",         // 25
          "dGhlIHNhbXBsZSBub25jZQAA",          // 18 bytes, no padding
          "dGhlIHNhbXBsZSBub25jZ===",          // 15 bytes and one digit too few
          "AAAAAAAAAAAAAAAAAAAA",              // 15 bytes
          "dGhlIHNhbXBsZSBub25j-_==",          // base64url's digits
          "dGhlIHNhbXBsZSBub25j ZQ==", "dGhlIHNhbXBs=SBub25jZQ==", "========================"})
        EXPECT_FALSE(is_websocket_key(key)) << key;
}

struct FormCase {
    const char* name;
    std::string request_line;
    std::string fields;  // header lines besides Upgrade and Connection, each ending in "\r\n"
    RequestForm expected;
    friend void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }
};

const std::string HOST = "Host: 127.0.0.1:39741\r\n";
const std::string KEY = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
const std::string VERSION = "Sec-WebSocket-Version: 13\r\n";
const std::string GET = "GET /12345678 HTTP/1.1";

class RequestFormTable : public ::testing::TestWithParam<FormCase> {};

TEST_P(RequestFormTable, IsJudgedFromTheFieldsAlone) {
    const FormCase& c = GetParam();
    const std::string head =
        c.request_line + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + c.fields + "\r\n";
    http::request_parser<http::empty_body> parser;
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(head), ec);
    ASSERT_FALSE(ec) << ec.message() << " for:\n" << head;
    EXPECT_EQ(request_form(parser.get()), c.expected) << head;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFormTable,
    ::testing::Values(
        FormCase{"opening_handshake", GET, HOST + KEY + VERSION, RequestForm::opening_handshake},
        // Host's value and the path are admission's to judge.
        FormCase{"no_host", GET, KEY + VERSION, RequestForm::opening_handshake},
        FormCase{"wrong_path", "GET /1 HTTP/1.1", HOST + KEY + VERSION,
                 RequestForm::opening_handshake},
        FormCase{"post", "POST /12345678 HTTP/1.1", HOST + KEY + VERSION,
                 RequestForm::not_an_upgrade},
        FormCase{"http_1_0", "GET /12345678 HTTP/1.0", HOST + KEY + VERSION,
                 RequestForm::not_an_upgrade},
        FormCase{"version_8", GET, HOST + KEY + "Sec-WebSocket-Version: 8\r\n",
                 RequestForm::other_version},
        FormCase{"version_list", GET, HOST + KEY + "Sec-WebSocket-Version: 13, 8\r\n",
                 RequestForm::other_version},
        // Another version's rules for the rest are not this one's.
        FormCase{"version_8_without_key", GET, HOST + "Sec-WebSocket-Version: 8\r\n",
                 RequestForm::other_version},
        FormCase{"no_version", GET, HOST + KEY, RequestForm::malformed},
        FormCase{"two_versions", GET, HOST + KEY + VERSION + VERSION, RequestForm::malformed},
        FormCase{"no_key", GET, HOST + VERSION, RequestForm::malformed},
        FormCase{"short_key", GET, HOST + "Sec-WebSocket-Key: x\r\n" + VERSION,
                 RequestForm::malformed},
        FormCase{"two_keys", GET, HOST + KEY + KEY + VERSION, RequestForm::malformed},
        FormCase{"two_hosts", GET, HOST + HOST + KEY + VERSION, RequestForm::malformed},
        FormCase{"two_hosts_other_version", GET, HOST + HOST + KEY + "Sec-WebSocket-Version: 8\r\n",
                 RequestForm::malformed}),
    [](const ::testing::TestParamInfo<FormCase>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------------
// The whole answer on the wire, for a table of requests: the bridge's handshake on one end of a
// loopback connection, a client on the other that sends a request, ends its sending side and
// reads everything until the bridge's end is closed.

constexpr std::uint32_t CODE = 12345678;

// The answers, byte for byte. The 101 names no server and selects nothing the client offered.
const std::string SWITCHING =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
const std::string SWITCHING_ZERO_KEY =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: ICX+Yqv66kxgM0FcWaLWlFLwTAI=\r\n\r\n";
const std::string FORBIDDEN = "HTTP/1.1 403 Forbidden\r\n\r\n";
const std::string BAD_REQUEST = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
const std::string UPGRADE_REQUIRED =
    "HTTP/1.1 426 Upgrade Required\r\nUpgrade: websocket\r\nConnection: Upgrade, close\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

// A request for `target` with `fields` after Upgrade and Connection.
std::string upgrade(const std::string& fields, const std::string& target = "/12345678",
                    const std::string& version = "HTTP/1.1") {
    return "GET " + target + " " + version + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           fields + "\r\n";
}
const std::string OPENING = HOST + KEY + VERSION;

struct AnswerCase {
    const char* name;
    std::string request;
    std::optional<std::uint32_t> code;
    Handshake verdict;
    std::string answer;  // everything the client receives before the bridge closes
    friend void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }
};

struct Exchange {
    Handshake verdict;
    std::string answer;
    std::string left_over;  // bytes read past the request
    bool open;              // whether the WebSocket stream was open after the handshake
};

class HandshakeOnTheWire : public ::testing::Test {
  protected:
    Exchange exchange(const std::string& bytes, std::optional<std::uint32_t> code) {
        const auto pair = test::connected_pair();
        EXPECT_TRUE(pair.has_value());
        if (!pair) return {Handshake::failed, {}, {}, false};
        DeadlineSocket client(pair->second, io_.get_executor(), stop_);
        client.set_deadline(DeadlineSocket::Clock::now() + 5s);
        boost::beast::error_code ec;
        boost::asio::write(client, boost::asio::buffer(bytes), ec);
        EXPECT_FALSE(ec) << ec.message();
        test::shut_down(client.native_handle(), false);

        Exchange result{};
        {
            BridgeWebSocket ws(pair->first, io_.get_executor(), stop_);
            ws.next_layer().set_deadline(DeadlineSocket::Clock::now() + 2s);
            boost::beast::flat_buffer request_bytes(MAX_REQUEST_SIZE);
            result.verdict = run_opening_handshake(ws, request_bytes, code);
            result.open = ws.is_open();
            result.left_over.assign(static_cast<const char*>(request_bytes.data().data()),
                                    request_bytes.size());
        }  // closes the bridge's end
        char chunk[1024];
        for (std::size_t n; (n = client.read_some(boost::asio::buffer(chunk), ec)) > 0 || !ec;)
            result.answer.append(chunk, n);
        // A close with request bytes still unread reaches the client as a reset.
        EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset)
            << ec.message();
        return result;
    }

    boost::asio::io_context io_;
    std::atomic<bool> stop_{false};
};

class HandshakeAnswers : public HandshakeOnTheWire,
                         public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HandshakeAnswers, AreTheseBytesAndNothingElse) {
    const AnswerCase& c = GetParam();
    const Exchange got = exchange(c.request, c.code);
    EXPECT_EQ(got.verdict, c.verdict);
    EXPECT_EQ(got.answer, c.answer);
    EXPECT_EQ(got.open, c.verdict == Handshake::admitted);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HandshakeAnswers,
    ::testing::Values(
        AnswerCase{"admitted", upgrade(OPENING), CODE, Handshake::admitted, SWITCHING},
        AnswerCase{"admitted_other_key",
                   upgrade(HOST + "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n" + VERSION),
                   CODE, Handshake::admitted, SWITCHING_ZERO_KEY},
        // Nothing the client offers changes the 101; the query and the Host's spaces do not count.
        AnswerCase{"admitted_whatever_is_offered",
                   upgrade("Host:  127.0.0.1:39741 \r\n" + KEY + VERSION +
                               "Sec-WebSocket-Extensions: permessage-deflate\r\n"
                               "Sec-WebSocket-Protocol: chat\r\nOrigin: http://example.com\r\n",
                           "/12345678?from=test"),
                   CODE, Handshake::admitted, SWITCHING},
        // A later HTTP version is answered as the HTTP/1.1 the bridge speaks.
        AnswerCase{"admitted_http_1_2", upgrade(OPENING, "/12345678", "HTTP/1.2"), CODE,
                   Handshake::admitted, SWITCHING},
        AnswerCase{"admitted_http_2_0", upgrade(OPENING, "/12345678", "HTTP/2.0"), CODE,
                   Handshake::admitted, SWITCHING},
        // A request line longer than one read of the socket: the version is found all the same.
        AnswerCase{"admitted_http_2_0_long_line",
                   upgrade(OPENING, "/12345678?" + std::string(3000, 'q'), "HTTP/2.0"), CODE,
                   Handshake::admitted, SWITCHING},
        AnswerCase{"wrong_code", upgrade(OPENING, "/12345679"), CODE, Handshake::wrong_code,
                   FORBIDDEN},
        AnswerCase{"wrong_code_http_1_2", upgrade(OPENING, "/12345679", "HTTP/1.2"), CODE,
                   Handshake::wrong_code, FORBIDDEN},
        AnswerCase{"wrong_host", upgrade("Host: localhost:39741\r\n" + KEY + VERSION), CODE,
                   Handshake::refused, FORBIDDEN},
        AnswerCase{"no_host", upgrade(KEY + VERSION), CODE, Handshake::refused, FORBIDDEN},
        // A browser is on air already: even the right request is turned away.
        AnswerCase{"no_code", upgrade(OPENING), std::nullopt, Handshake::refused, FORBIDDEN},
        AnswerCase{"version_8", upgrade(HOST + KEY + "Sec-WebSocket-Version: 8\r\n"), CODE,
                   Handshake::other_version, UPGRADE_REQUIRED},
        AnswerCase{"version_8_no_code", upgrade(HOST + KEY + "Sec-WebSocket-Version: 8\r\n"),
                   std::nullopt, Handshake::other_version, UPGRADE_REQUIRED},
        AnswerCase{"two_hosts", upgrade(HOST + HOST + KEY + VERSION), CODE, Handshake::bad_request,
                   BAD_REQUEST},
        AnswerCase{"short_key", upgrade(HOST + "Sec-WebSocket-Key: x\r\n" + VERSION), CODE,
                   Handshake::bad_request, BAD_REQUEST},
        AnswerCase{"no_version_wrong_code", upgrade(HOST + KEY, "/1"), CODE, Handshake::bad_request,
                   BAD_REQUEST},
        AnswerCase{"plain_page_request", "GET /12345678 HTTP/1.1\r\n" + HOST + "\r\n", CODE,
                   Handshake::not_a_handshake, ""},
        AnswerCase{"http_1_0", upgrade(OPENING, "/12345678", "HTTP/1.0"), CODE,
                   Handshake::not_a_handshake, ""},
        AnswerCase{"http_0_9", upgrade(OPENING, "/12345678", "HTTP/0.9"), CODE, Handshake::unread,
                   ""},
        AnswerCase{"http_10_0", upgrade(OPENING, "/12345678", "HTTP/10.0"), CODE, Handshake::unread,
                   ""},
        AnswerCase{"cut_short", upgrade(OPENING).substr(0, 60), CODE, Handshake::unread, ""},
        AnswerCase{"no_line_end", std::string(600, 'G'), CODE, Handshake::unread, ""},
        AnswerCase{"oversized",
                   upgrade(OPENING + "X-Padding: " + std::string(MAX_REQUEST_SIZE, 'a') + "\r\n"),
                   CODE, Handshake::unread, ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& param) {
        return std::string(param.param.name);
    });

// What arrives with the request is the browser's first frames: the handshake leaves it unread.
TEST_F(HandshakeOnTheWire, LeavesTheBytesPastTheRequestUnread) {
    const std::string frames("\x89\x80\x01\x02\x03\x04\x8a\x80\x05\x06\x07\x08", 12);
    for (const char* version : {"HTTP/1.1", "HTTP/1.2"}) {
        const Exchange got = exchange(upgrade(OPENING, "/12345678", version) + frames, CODE);
        EXPECT_EQ(got.verdict, Handshake::admitted) << version;
        EXPECT_EQ(got.answer, SWITCHING) << version;
        EXPECT_EQ(got.left_over, frames) << version;
    }
}

}  // namespace
}  // namespace pelora
