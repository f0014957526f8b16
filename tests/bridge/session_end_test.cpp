// The close frame each end of a session gets.
#include "bridge/session_end.hpp"

#include <gtest/gtest.h>

#include <array>

namespace pelora {
namespace {

namespace websocket = boost::beast::websocket;

TEST(ClosingFrame, AFailedWriteGetsNoFrameAndEveryOtherEndAnEmptyOne) {
    for (const SessionEnd end : {SessionEnd::stalled, SessionEnd::send_failed})
        EXPECT_FALSE(closing_frame(end, {}).has_value()) << static_cast<int>(end);
    for (const SessionEnd end :
         {SessionEnd::withdrawn, SessionEnd::shut_down, SessionEnd::peer_gone,
          SessionEnd::peer_error, SessionEnd::protocol_violation}) {
        const auto frame = closing_frame(end, {});
        // An assertion, not an expectation, because the frame is dereferenced just below.
        ASSERT_TRUE(frame.has_value()) << static_cast<int>(end);
        // With code none, Beast sends a close frame that has no payload at all, neither code nor
        // reason.
        EXPECT_EQ(frame->code, websocket::close_code::none) << static_cast<int>(end);
        EXPECT_TRUE(frame->reason.empty()) << static_cast<int>(end);
    }
}

TEST(ClosingFrame, TheBrowsersCloseIsAnsweredWithItsCodeOrAProtocolViolation) {
    // A close payload starts with its code in network byte order: 0x03E9 is 3 * 256 + 233 = 1001.
    // The reason text follows it.
    const std::array<std::uint8_t, 5> going_away{0x03, 0xE9, 'b', 'y', 'e'};  // 1001 "bye"
    const auto echo = closing_frame(SessionEnd::peer_closed, going_away);
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->code, 1001);
    // The code is echoed, but the browser's "bye" is not.
    EXPECT_TRUE(echo->reason.empty());

    // 0x03ED is 3 * 256 + 237 = 1005, so the answer carries protocol_error in place of the
    // received code.
    const std::array<std::uint8_t, 2> reserved{0x03, 0xED};  // 1005 may not be sent
    const auto violation = closing_frame(SessionEnd::peer_closed, reserved);
    ASSERT_TRUE(violation.has_value());
    EXPECT_EQ(violation->code, websocket::close_code::protocol_error);
    EXPECT_EQ(std::string(violation->reason.data(), violation->reason.size()),
              "Protocol violation");

    // A close without a payload is valid: it is answered in kind, not as a violation.
    const auto empty = closing_frame(SessionEnd::peer_closed, {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->code, websocket::close_code::none);
}

}  // namespace
}  // namespace pelora
