// The close frame each end of a session gets.
#include "bridge/session_end.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace pelora {
namespace {

namespace websocket = boost::beast::websocket;

// The optional separates two outcomes that are easy to confuse: nullopt means no close frame at
// all, while a frame whose code is none is still sent, with an empty payload. A new SessionEnd
// value has to be added to one of the two lists by hand, or this test passes without covering it.
TEST(ClosingFrame, AFailedWriteGetsNoFrameAndEveryOtherEndAnEmptyOne) {
    for (const SessionEnd end : {SessionEnd::stalled, SessionEnd::send_failed})
        EXPECT_FALSE(closing_frame(end, {}).has_value()) << static_cast<int>(end);
    for (const SessionEnd end :
         {SessionEnd::withdrawn, SessionEnd::shut_down, SessionEnd::peer_gone,
          SessionEnd::peer_error, SessionEnd::protocol_violation}) {
        const auto frame = closing_frame(end, {});
        // ASSERT leaves the test here on nullopt, so the lines below never dereference an empty
        // optional.
        ASSERT_TRUE(frame.has_value()) << static_cast<int>(end);
        EXPECT_EQ(frame->code, websocket::close_code::none) << static_cast<int>(end);
        EXPECT_TRUE(frame->reason.empty()) << static_cast<int>(end);
    }
}

TEST(ClosingFrame, TheBrowsersCloseIsAnsweredWithItsCodeOrAProtocolViolation) {
    // The status code is the first two bytes, high byte first: 0x03 * 256 + 0xE9 = 768 + 233 =
    // 1001. The rest is the reason, which the answer drops.
    const std::array<std::uint8_t, 5> going_away{0x03, 0xE9, 'b', 'y', 'e'};  // 1001 "bye"
    const auto echo = closing_frame(SessionEnd::peer_closed, going_away);
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->code, 1001);
    EXPECT_TRUE(echo->reason.empty());

    const std::array<std::uint8_t, 2> reserved{0x03, 0xED};  // 1005 may not be sent
    const auto violation = closing_frame(SessionEnd::peer_closed, reserved);
    ASSERT_TRUE(violation.has_value());
    EXPECT_EQ(violation->code, websocket::close_code::protocol_error);
    EXPECT_EQ(std::string(violation->reason.data(), violation->reason.size()),
              "Protocol violation");

    // A close frame may carry no status code; the answer then carries none either, and this is not
    // a violation.
    const auto empty = closing_frame(SessionEnd::peer_closed, {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->code, websocket::close_code::none);
}

struct ReasonCase {
    const char* name;
    std::string reason;  // the bytes after the status code 1000
    bool utf8;
};

// The reason after a code that may be sent: echoed as the code alone when it is UTF-8, answered
// with 1007 when it is not.
TEST(ClosingFrame, AReasonThatIsNoUtf8IsAnsweredWith1007) {
    // The last three are well-formed in their bit patterns but still forbidden: C0 AF spells
    // U+002F in two bytes instead of one, ED A0 80 is U+D800, and F4 90 80 80 is U+110000, one
    // past the highest code point. In cut_sequence a whole character is followed by a lead byte
    // with no continuation.
    const ReasonCase cases[] = {
        {"ascii", "bye", true},
        {"cyrillic", "\xd0\xbf\xd0\xbe\xd0\xba\xd0\xb0", true},  // "пока"
        {"four_bytes", "\xf0\x9f\x8e\xb5", true},                // U+1F3B5
        {"highest_code_point", "\xf4\x8f\xbf\xbf", true},        // U+10FFFF
        {"lone_continuation", "\x80", false},
        {"invalid_byte", "ok\xff", false},
        {"cut_sequence", "\xd0\xbf\xd0", false},
        {"overlong", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"beyond_unicode", "\xf4\x90\x80\x80", false},
    };
    for (const ReasonCase& c : cases) {
        std::vector<std::uint8_t> payload{0x03, 0xE8};  // 1000
        payload.insert(payload.end(), c.reason.begin(), c.reason.end());
        const auto frame = closing_frame(SessionEnd::peer_closed, payload);
        ASSERT_TRUE(frame.has_value()) << c.name;
        const std::string reason(frame->reason.data(), frame->reason.size());
        if (c.utf8) {
            EXPECT_EQ(frame->code, 1000) << c.name;
            EXPECT_EQ(reason, "") << c.name;
        } else {
            EXPECT_EQ(frame->code, websocket::close_code::bad_payload) << c.name;
            EXPECT_EQ(reason, "Invalid UTF-8") << c.name;
        }
    }
    // A code that may not be sent comes first, whatever follows it.
    const std::array<std::uint8_t, 3> both{0x03, 0xED, 0xFF};
    // 0xFF never occurs in UTF-8, so this payload breaks both rules; 1002 rather than 1007 shows
    // that the code is judged before the reason.
    const auto violation = closing_frame(SessionEnd::peer_closed, both);
    ASSERT_TRUE(violation.has_value());
    EXPECT_EQ(violation->code, websocket::close_code::protocol_error);
}

}  // namespace
}  // namespace pelora
