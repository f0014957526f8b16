// What the bridge reads from an admitted browser, frame by frame, over a loopback connection, and
// the close frame it answers a browser's close with.
#include "bridge/browser_input.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "deadline_socket_pair.hpp"
#include "eventually.hpp"
#include "test_sockets.hpp"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Kind = BrowserFrame::Kind;

constexpr std::uint8_t FIN = 0x80;
constexpr std::array<std::uint8_t, 4> MASK{0x37, 0xfa, 0x21, 0x3d};

// A frame as a browser sends it: `first` is the FIN, reserved and opcode bits; the payload is
// masked unless `masked` is false; a payload of more than 125 bytes takes the 16-bit length.
std::string frame(std::uint8_t first, const std::string& payload, bool masked = true) {
    std::string bytes(1, static_cast<char>(first));
    const std::uint8_t mask_bit = masked ? 0x80 : 0x00;
    if (payload.size() <= 125) {
        bytes += static_cast<char>(mask_bit | payload.size());
    } else {
        bytes += static_cast<char>(mask_bit | 126);
        bytes += static_cast<char>(payload.size() >> 8);
        bytes += static_cast<char>(payload.size() & 0xff);
    }
    if (!masked) return bytes + payload;
    for (const std::uint8_t m : MASK) bytes += static_cast<char>(m);
    for (std::size_t i = 0; i < payload.size(); ++i)
        bytes += static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ MASK[i % 4]);
    return bytes;
}

std::string payload_of(const BrowserFrame& frame) {
    return {reinterpret_cast<const char*>(frame.payload.data()), frame.payload_size};
}

// The bridge's end of a loopback connection in a DeadlineSocket, the browser's end the peer.
class BrowserInputOnTheWire : public test::DeadlineSocketPair {
  protected:
    BrowserInputOnTheWire() {
        if (socket_) socket_->set_deadline(DeadlineSocket::Clock::now() + 2s);
    }
    // A few hundred bytes at most: they fit the socket's buffer at once.
    void send(const std::string& bytes) {
        if (bytes.empty()) return;
        std::string copy = bytes;
        const socket_calls::IoSlice slice{copy.data(), copy.size()};
        const socket_calls::Transfer sent = socket_calls::send_now(peer_, &slice, 1);
        ASSERT_EQ(sent.outcome, socket_calls::Outcome::done);
        ASSERT_EQ(sent.bytes, bytes.size());
    }
    void end_sending() { test::shut_down(peer_, false); }
};

struct FrameCase {
    const char* name;
    std::string bytes;  // all the browser sends before it ends its sending side
    Kind kind;
    std::string payload;  // unmasked, for ping, pong and close
    friend void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }
};

class OneFrame : public BrowserInputOnTheWire, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(OneFrame, IsReadAsItsKind) {
    const FrameCase& c = GetParam();
    send(c.bytes);
    end_sending();
    BrowserInput input(*socket_, {});
    const BrowserFrame got = input.read_frame();
    EXPECT_EQ(got.kind, c.kind);
    if (c.kind == Kind::ping || c.kind == Kind::pong || c.kind == Kind::close) {
        EXPECT_EQ(payload_of(got), c.payload);
    }
}

const std::string LONGEST(125, 'p');

INSTANTIATE_TEST_SUITE_P(
    Frames, OneFrame,
    ::testing::Values(
        FrameCase{"ping", frame(FIN | 0x9, "are you there"), Kind::ping, "are you there"},
        FrameCase{"empty_ping", frame(FIN | 0x9, ""), Kind::ping, ""},
        FrameCase{"longest_ping", frame(FIN | 0x9, LONGEST), Kind::ping, LONGEST},
        FrameCase{"pong", frame(FIN | 0xA, "x"), Kind::pong, "x"},
        FrameCase{"close", frame(FIN | 0x8, std::string("\x03\xe8", 2) + "bye"), Kind::close,
                  std::string("\x03\xe8", 2) + "bye"},
        // Data of any kind ends the session; so does whatever a client may not send.
        FrameCase{"text", frame(FIN | 0x1, "hello"), Kind::refused, ""},
        FrameCase{"binary", frame(FIN | 0x2, "\x01\x02"), Kind::refused, ""},
        FrameCase{"continuation", frame(FIN | 0x0, "x"), Kind::refused, ""},
        FrameCase{"reserved_opcode", frame(FIN | 0xB, ""), Kind::refused, ""},
        FrameCase{"unmasked_ping", frame(FIN | 0x9, "x", false), Kind::refused, ""},
        FrameCase{"reserved_bit", frame(FIN | 0x40 | 0x9, "x"), Kind::refused, ""},
        FrameCase{"fragmented_ping", frame(0x9, "x"), Kind::refused, ""},
        // Refused from its header: the bridge never waits for the payload of a long frame.
        FrameCase{"long_ping_header_only", frame(FIN | 0x9, std::string(126, 'x')).substr(0, 4),
                  Kind::refused, ""},
        FrameCase{"long_binary", frame(FIN | 0x2, std::string(300, 'x')), Kind::refused, ""},
        // The browser went away mid-frame, or before one.
        FrameCase{"nothing", "", Kind::lost, ""},
        FrameCase{"one_byte", frame(FIN | 0x9, "x").substr(0, 1), Kind::lost, ""},
        FrameCase{"cut_in_the_mask", frame(FIN | 0x9, "x").substr(0, 4), Kind::lost, ""},
        FrameCase{"cut_in_the_payload", frame(FIN | 0x9, "abcdef").substr(0, 9), Kind::lost, ""}),
    [](const ::testing::TestParamInfo<FrameCase>& param) { return std::string(param.param.name); });

// Frames come whole however the bytes are split between what arrived with the request and what
// comes after it on the socket.
TEST_F(BrowserInputOnTheWire, AFrameSplitAnywhereBetweenEarlyBytesAndTheSocketIsReadWhole) {
    const std::string ping = frame(FIN | 0x9, "split");
    const std::string pong = frame(FIN | 0xA, "");
    const std::string bytes = ping + pong;
    for (std::size_t early = 0; early <= bytes.size(); ++early) {
        BrowserInput input(*socket_, boost::asio::buffer(bytes.data(), early));
        send(bytes.substr(early));
        const BrowserFrame first = input.read_frame();
        EXPECT_EQ(first.kind, Kind::ping) << "split at " << early;
        EXPECT_EQ(payload_of(first), "split") << "split at " << early;
        EXPECT_EQ(input.read_frame().kind, Kind::pong) << "split at " << early;
        EXPECT_EQ(input.check(), socket_calls::Input::none) << "split at " << early;
    }
}

TEST_F(BrowserInputOnTheWire, FramesSentTogetherAreReadOneByOneInOrder) {
    send(frame(FIN | 0x9, "1") + frame(FIN | 0xA, "2") + frame(FIN | 0x9, "3") +
         frame(FIN | 0x8, ""));
    BrowserInput input(*socket_, {});
    const std::vector<std::pair<Kind, std::string>> expected{
        {Kind::ping, "1"}, {Kind::pong, "2"}, {Kind::ping, "3"}, {Kind::close, ""}};
    for (const auto& [kind, payload] : expected) {
        EXPECT_EQ(input.check(), socket_calls::Input::waiting);
        const BrowserFrame got = input.read_frame();
        EXPECT_EQ(got.kind, kind);
        EXPECT_EQ(payload_of(got), payload);
    }
}

TEST_F(BrowserInputOnTheWire, CheckTellsNothingYetFromWaitingInputAndFromAnEnd) {
    const std::string ping = frame(FIN | 0x9, "");
    BrowserInput early(*socket_, boost::asio::buffer(ping.data(), 1));
    EXPECT_EQ(early.check(), socket_calls::Input::waiting);  // the early byte, nothing on the wire

    BrowserInput input(*socket_, {});
    EXPECT_EQ(input.check(), socket_calls::Input::none);
    send(ping);
    EXPECT_TRUE(
        testing::eventually([&] { return input.check() == socket_calls::Input::waiting; }, 2000ms));
    EXPECT_EQ(input.read_frame().kind, Kind::ping);
    EXPECT_EQ(input.check(), socket_calls::Input::none);
    end_sending();
    EXPECT_TRUE(
        testing::eventually([&] { return input.check() == socket_calls::Input::ended; }, 2000ms));
}

TEST_F(BrowserInputOnTheWire, ABrowserThatSendsHalfAFrameIsLostAtTheDeadline) {
    send(frame(FIN | 0x9, "abc").substr(0, 3));
    socket_->set_deadline(DeadlineSocket::Clock::now() + 100ms);
    BrowserInput input(*socket_, {});
    EXPECT_EQ(input.read_frame().kind, Kind::lost);
}

// ---------------------------------------------------------------------------------------------

struct CloseCase {
    const char* name;
    std::string payload;  // of the browser's close
    std::uint16_t code;   // of the bridge's reply; close_code::none for an empty close
    std::string reason;
    friend void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }
};

class CloseReply : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseReply, EchoesTheCodeOrNamesTheFault) {
    const CloseCase& c = GetParam();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.payload.data());
    const boost::beast::websocket::close_reason reply = close_reply({bytes, c.payload.size()});
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(std::string(reply.reason.data(), reply.reason.size()), c.reason);
}

std::string code_bytes(std::uint16_t code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

const std::string VIOLATION = "Protocol violation";

INSTANTIATE_TEST_SUITE_P(
    Payloads, CloseReply,
    ::testing::Values(
        CloseCase{"empty", "", 0, ""}, CloseCase{"one_byte", "\x03", 1002, VIOLATION},
        CloseCase{"normal", code_bytes(1000), 1000, ""},
        CloseCase{"going_away_with_reason", code_bytes(1001) + "tab closed", 1001, ""},
        CloseCase{"lowest_private", code_bytes(3000), 3000, ""},
        CloseCase{"highest_private", code_bytes(4999), 4999, ""},
        CloseCase{"utf8_reason", code_bytes(1000) + "\xd0\xbf\xd0\xbe\xd0\xba\xd0\xb0", 1000, ""},
        // Codes that no endpoint may send.
        CloseCase{"below_range", code_bytes(999), 1002, VIOLATION},
        CloseCase{"reserved_1004", code_bytes(1004), 1002, VIOLATION},
        CloseCase{"no_status_1005", code_bytes(1005), 1002, VIOLATION},
        CloseCase{"abnormal_1006", code_bytes(1006), 1002, VIOLATION},
        CloseCase{"tls_1015", code_bytes(1015), 1002, VIOLATION},
        CloseCase{"unassigned_2999", code_bytes(2999), 1002, VIOLATION},
        CloseCase{"above_range", code_bytes(5000), 1002, VIOLATION},
        // A reason that is not UTF-8: a cut sequence, an overlong form, a surrogate.
        CloseCase{"cut_sequence", code_bytes(1000) + "\xd0", 1007, "Invalid UTF-8"},
        CloseCase{"overlong", code_bytes(1000) + "\xc0\xaf", 1007, "Invalid UTF-8"},
        CloseCase{"surrogate", code_bytes(1000) + "\xed\xa0\x80", 1007, "Invalid UTF-8"}),
    [](const ::testing::TestParamInfo<CloseCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pelora
