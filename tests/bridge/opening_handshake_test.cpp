// The form of an upgrade request, judged before admission looks at its code.
#include "bridge/opening_handshake.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace pelora {
namespace {

namespace http = boost::beast::http;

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

}  // namespace
}  // namespace pelora
