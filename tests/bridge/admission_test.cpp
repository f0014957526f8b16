/*
 * Pins down how a request's target and Host field lead to admitted, wrong_code or refused. Each
 * table row is turned into raw request text, parsed with Beast and handed to admit_request
 * together with CODE, so Beast's treatment of field names and surrounding whitespace is part of
 * the result. The tests after the table call request_path and request_authority on bare targets to
 * show how a target is split, then vary the code and compare the refusal's bytes. No socket is
 * opened.
 */
#include "bridge/admission.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>  // operator<< on messages

namespace pelora {
namespace {

namespace http = boost::beast::http;

// Eight digits ending in zeros, so rows can come close to it: "/010000000" has the same numeric
// value and "/1000000" is its first seven digits, yet both must give wrong_code.
constexpr std::uint32_t CODE = 10000000;

// Parses the request as the bridge does, from the bytes a client sends.
http::request<http::empty_body> parse(const std::string& head) {
    // The head has to hold the whole request, including the blank line at its end. A GET without
    // Content-Length has no body, so a single put takes the parser to its end and is_done holds.
    http::request_parser<http::empty_body> parser;
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(head), ec);
    // EXPECT rather than ASSERT: a failing ASSERT leaves through a bare return, which does not
    // compile in a function that returns a request.
    EXPECT_FALSE(ec) << ec.message() << " for:\n" << head;
    EXPECT_TRUE(parser.is_done()) << head;
    return parser.release();
}

struct AdmissionCase {
    const char* name;
    std::string target;
    std::string fields;  // header lines, each ending in "\r\n"
    Admission expected;
    // GoogleTest finds this by argument-dependent lookup; without it a failing row would be shown
    // as a dump of the struct's bytes.
    friend void PrintTo(const AdmissionCase& c, std::ostream* out) { *out << c.name; }
};

// A std::string, not a literal, so rows can join it with + to send the field twice or beside
// another one.
const std::string RIGHT_HOST = "Host: 127.0.0.1:39741\r\n";

class AdmissionTable : public ::testing::TestWithParam<AdmissionCase> {};

// The row "exact" is sent as "GET /10000000 HTTP/1.1", the Host line and an empty line. The fields
// bring their own line ends and only the closing one is added here; a row missing its own would
// leave the head without its blank line and fail in parse.
TEST_P(AdmissionTable, AdmitsOnlyTheCodesPathAndTheBridgesHost) {
    const AdmissionCase& c = GetParam();
    const std::string head = "GET " + c.target + " HTTP/1.1\r\n" + c.fields + "\r\n";
    EXPECT_EQ(admit_request(parse(head), CODE), c.expected) << head;
}

// Since refused takes precedence, a row expecting wrong_code also shows that its host was
// accepted. With an absolute-form target both names count: a right authority beside a wrong Host
// is refused, and so is the reverse.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdmissionTable,
    ::testing::Values(
        AdmissionCase{"exact", "/10000000", RIGHT_HOST, Admission::admitted},
        AdmissionCase{"query_ignored", "/10000000?anything", RIGHT_HOST, Admission::admitted},
        AdmissionCase{"empty_query", "/10000000?", RIGHT_HOST, Admission::admitted},
        AdmissionCase{"trailing_slash", "/10000000/", RIGHT_HOST, Admission::wrong_code},
        AdmissionCase{"leading_zero", "/010000000", RIGHT_HOST, Admission::wrong_code},
        AdmissionCase{"encoded_space", "/1000%200000", RIGHT_HOST, Admission::wrong_code},
        AdmissionCase{"other_code", "/10000001", RIGHT_HOST, Admission::wrong_code},
        AdmissionCase{"prefix_of_code", "/1000000", RIGHT_HOST, Admission::wrong_code},
        AdmissionCase{"root", "/", RIGHT_HOST, Admission::wrong_code},
        AdmissionCase{"fragment", "/10000000#x", RIGHT_HOST, Admission::wrong_code},
        AdmissionCase{"localhost", "/10000000", "Host: localhost:39741\r\n", Admission::refused},
        // A request that does not name the bridge is refused before its path is compared.
        AdmissionCase{"localhost_other_code", "/10000001", "Host: localhost:39741\r\n",
                      Admission::refused},
        AdmissionCase{"no_host_other_code", "/10000001", "Upgrade: websocket\r\n",
                      Admission::refused},
        AdmissionCase{"two_hosts_other_code", "/10000001", RIGHT_HOST + RIGHT_HOST,
                      Admission::refused},
        AdmissionCase{"absolute_form_other_name_other_code", "http://evil.example/10000001",
                      RIGHT_HOST, Admission::refused},
        AdmissionCase{"no_port", "/10000000", "Host: 127.0.0.1\r\n", Admission::refused},
        AdmissionCase{"other_port", "/10000000", "Host: 127.0.0.1:39742\r\n", Admission::refused},
        AdmissionCase{"port_with_zero", "/10000000", "Host: 127.0.0.1:039741\r\n",
                      Admission::refused},
        AdmissionCase{"no_host", "/10000000", "Upgrade: websocket\r\n", Admission::refused},
        AdmissionCase{"empty_host", "/10000000", "Host:\r\n", Admission::refused},
        AdmissionCase{"upper_case_name", "/10000000", "HOST: 127.0.0.1:39741\r\n",
                      Admission::admitted},
        AdmissionCase{"lower_case_name", "/10000000", "host: 127.0.0.1:39741\r\n",
                      Admission::admitted},
        AdmissionCase{"whitespace_around", "/10000000", "Host: \t127.0.0.1:39741 \t\r\n",
                      Admission::admitted},
        // Which of two a client meant is anyone's guess: neither counts, in either order.
        AdmissionCase{"two_hosts_right_first", "/10000000",
                      RIGHT_HOST + "Host: localhost:39741\r\n", Admission::refused},
        AdmissionCase{"two_hosts_wrong_first", "/10000000",
                      "Host: localhost:39741\r\n" + RIGHT_HOST, Admission::refused},
        AdmissionCase{"two_right_hosts", "/10000000", RIGHT_HOST + RIGHT_HOST, Admission::refused},
        AdmissionCase{"absolute_form", "http://127.0.0.1:39741/10000000", RIGHT_HOST,
                      Admission::admitted},
        AdmissionCase{"absolute_form_ws_query", "ws://127.0.0.1:39741/10000000?x=1", RIGHT_HOST,
                      Admission::admitted},
        AdmissionCase{"absolute_form_wrong_path", "http://127.0.0.1:39741/10000001", RIGHT_HOST,
                      Admission::wrong_code},
        AdmissionCase{"absolute_form_empty_path", "http://127.0.0.1:39741", RIGHT_HOST,
                      Admission::wrong_code},
        AdmissionCase{"absolute_form_authority_only", "http://127.0.0.1:39741?10000000", RIGHT_HOST,
                      Admission::wrong_code},
        // The target's authority stands for the Host field: a rebinding page's name there is
        // refused as it is in Host.
        AdmissionCase{"absolute_form_other_name", "http://evil.example/10000000", RIGHT_HOST,
                      Admission::refused},
        AdmissionCase{"absolute_form_other_name_and_port", "http://evil.example:39741/10000000",
                      RIGHT_HOST, Admission::refused},
        AdmissionCase{"absolute_form_localhost", "http://localhost:39741/10000000", RIGHT_HOST,
                      Admission::refused},
        AdmissionCase{"absolute_form_other_port", "http://127.0.0.1:39742/10000000", RIGHT_HOST,
                      Admission::refused},
        AdmissionCase{"absolute_form_no_port", "http://127.0.0.1/10000000", RIGHT_HOST,
                      Admission::refused},
        AdmissionCase{"absolute_form_user_info", "http://u@127.0.0.1:39741/10000000", RIGHT_HOST,
                      Admission::refused},
        AdmissionCase{"absolute_form_right_but_host_wrong", "http://127.0.0.1:39741/10000000",
                      "Host: evil.example\r\n", Admission::refused}),
    [](const ::testing::TestParamInfo<AdmissionCase>& param) {
        // GoogleTest makes this part of the test's name, so each row's name must be unique and
        // hold just letters, digits and underscores.
        return std::string(param.param.name);
    });

TEST(RequestPath, TakesThePathOfEveryTargetForm) {
    EXPECT_EQ(request_path("/10000000?q"), "/10000000");
    EXPECT_EQ(request_path("?q"), "/");
    EXPECT_EQ(request_path(""), "/");
    EXPECT_EQ(request_path("http://127.0.0.1:39741"), "/");
    EXPECT_EQ(request_path("http://127.0.0.1:39741?q"), "/");
    EXPECT_EQ(request_path("HTTP://h/a/b?q"), "/a/b");
    EXPECT_EQ(request_path("/a://b"), "/a://b");  // origin form that happens to hold "://"
    // The asterisk form has no path to cut out and comes back unchanged.
    EXPECT_EQ(request_path("*"), "*");
}

TEST(RequestAuthority, IsThatOfAnAbsoluteFormTargetOnly) {
    EXPECT_EQ(request_authority("http://127.0.0.1:39741/10000000?q"), "127.0.0.1:39741");
    EXPECT_EQ(request_authority("ws://evil.example?q"), "evil.example");
    EXPECT_EQ(request_authority("http://evil.example"), "evil.example");
    EXPECT_EQ(request_authority("http://"), "");
    EXPECT_EQ(request_authority("/10000000"), std::nullopt);
    EXPECT_EQ(request_authority("/a://b"), std::nullopt);
    EXPECT_EQ(request_authority("*"), std::nullopt);
    EXPECT_EQ(request_authority("://evil.example/"), std::nullopt);  // no scheme
}

// One request is judged against three codes, so the answer has to follow the argument. 4294967295
// is the largest 32-bit value and has ten digits, two more than the path.
TEST(Admission, ComparesWithTheCodeItIsGiven) {
    const auto request = parse("GET /99999999 HTTP/1.1\r\n" + RIGHT_HOST + "\r\n");
    EXPECT_EQ(admit_request(request, 99999999), Admission::admitted);
    EXPECT_EQ(admit_request(request, 10000000), Admission::wrong_code);
    EXPECT_EQ(admit_request(request, 4294967295u), Admission::wrong_code);
}

// The whole text is compared, so an added field such as Server or Content-Length would fail the
// test.
TEST(ForbiddenResponse, IsABareStatusLineOnTheWire) {
    std::ostringstream wire;
    wire << forbidden_response();  // the serializer http::write uses on the socket
    EXPECT_EQ(wire.str(), "HTTP/1.1 403 Forbidden\r\n\r\n");
}

}  // namespace
}  // namespace pelora
