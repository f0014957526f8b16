// The bridge's outer loop and handshake, with real sockets on 127.0.0.1:39741.
#include "bridge/bridge_service.hpp"

#include <gtest/gtest.h>

#include <string>

#include "bridge_client.hpp"
#include "test_sockets.hpp"

namespace pelora::test {
namespace {

constexpr std::uint32_t CODE = 12345678;
// A bound on a wait that only a hung bridge reaches.
constexpr auto HANG = 5000ms;
const std::string FORBIDDEN = "HTTP/1.1 403 Forbidden\r\n\r\n";
// The answers to upgrade requests of the wrong form, whatever their path.
const std::string BAD_REQUEST = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
const std::string UPGRADE_REQUIRED =
    "HTTP/1.1 426 Upgrade Required\r\nUpgrade: websocket\r\nConnection: Upgrade, close\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";
// The whole answer to a request with the key of RFC 6455's own example: nothing else, no Server.
const std::string SWITCHING =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// Builds a complete, valid upgrade request, so a test can spoil one part of it and leave the rest
// right. Lines in extra must bring their own line endings. The key is fixed because the accept
// value in SWITCHING is derived from it.
std::string upgrade_request(const std::string& target, const std::string& host = BRIDGE_ADDR,
                            const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           extra + "\r\n";
}

// An upgrade request for the code's path and the bridge's Host with `fields` in place of the key
// and the version.
std::string upgrade_with(const std::string& fields, const std::string& target = "/12345678") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + std::string(BRIDGE_ADDR) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + fields + "\r\n";
}
const std::string KEY = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
const std::string VERSION = "Sec-WebSocket-Version: 13\r\n";

// A socket that holds the bridge's port, as another program would: by default with address
// reuse, as servers set it (earlier tests leave the port in TIME_WAIT). On Windows that option
// also lets a socket share a port with a listener that set it too, so the bridge never sets it
// there.
class PortHolder {
  public:
    explicit PortHolder(bool reuse_address = true)
        : socket_(hold_port(BRIDGE_PORT, reuse_address)) {}
    ~PortHolder() { release(); }
    void release() {
        socket_calls::close_socket(socket_);
        socket_ = NO_SOCKET;
    }
    // The constructor does not report a failed bind, so a test must ask here whether the port was
    // really taken.
    [[nodiscard]] bool held() const { return socket_ != NO_SOCKET; }

  private:
    Socket socket_;
};

// Gives each test a fresh bridge thread, which starts with the fixture and is stopped and joined
// when the fixture goes. As these bridges use the same fixed port, tests that run at the same time
// on one machine would disturb each other.
class BridgeListening : public ::testing::Test {
  protected:
    void set_code(std::uint32_t code) {
        bridge_.shared().session_code.store(code, std::memory_order_release);
    }
    [[nodiscard]] std::uint32_t passes() {
        return bridge_.shared().passes.load(std::memory_order_acquire);
    }
    // Waits until the bridge has begun `count` more passes of its outer loop: by then it has
    // seen whatever was set, or connected, before this call.
    void wait_for_passes(std::uint32_t count) {
        // The unsigned difference stays right when the counter wraps: from 0xFFFFFFFE to 2 is 4
        // passes.
        const std::uint32_t from = passes();
        ASSERT_TRUE(eventually([&] { return passes() - from >= count; }, HANG));
    }
    // Stops the bridge: it must end within the pass it is in, without beginning another.
    void expect_stops_within_a_pass() {
        // The bridge may begin one more pass between this reading and the shutdown signal, so a
        // difference of 1 is allowed. After stop() the thread has been joined and the counter no
        // longer moves.
        const std::uint32_t before = passes();
        EXPECT_LT(bridge_.stop(), HANG);
        EXPECT_LE(passes() - before, 1u);
    }
    BridgeThread bridge_;
};

TEST_F(BridgeListening, NothingListensWhileTheCodeIsZero) {
    // Something that must not happen cannot be waited for, so the test gives the bridge four
    // passes in which it could have opened the port.
    wait_for_passes(4);
    EXPECT_FALSE(bridge_port_accepts());
    EXPECT_FALSE(bridge_.shared().port_busy.load());
}

TEST_F(BridgeListening, ListensWhileACodeIsSetAndClosesWhenItIsCleared) {
    set_code(CODE);
    EXPECT_TRUE(within_passes(bridge_.shared(), bridge_port_accepts));
    EXPECT_FALSE(bridge_.shared().port_busy.load());
    set_code(0);
    // The condition is tried again on each poll, because the listener closes some time after the
    // code is cleared.
    EXPECT_TRUE(within_passes(bridge_.shared(), [] { return !bridge_port_accepts(); }));
}

// port_busy keeps the result of the latest bind attempt and is not a live view of the port. The
// test goes through the cases: a failed bind sets it, clearing the code leaves it, freeing the
// port leaves it too, and a new code leads to a successful bind that clears it.
TEST_F(BridgeListening, AHeldPortSetsPortBusyUntilABindSucceeds) {
    PortHolder holder;
    ASSERT_TRUE(holder.held());
    set_code(CODE);
    EXPECT_TRUE(within_passes(bridge_.shared(), [&] { return bridge_.shared().port_busy.load(); }));
    set_code(0);  // no bind is tried without a code, so nothing clears the flag
    wait_for_passes(4);
    EXPECT_TRUE(bridge_.shared().port_busy.load());

    // The port is free from here on, but without a code the bridge does not try to bind, so the
    // flag must stay set.
    holder.release();
    wait_for_passes(4);
    EXPECT_TRUE(bridge_.shared().port_busy.load());
    set_code(CODE);
    EXPECT_TRUE(
        within_passes(bridge_.shared(), [&] { return !bridge_.shared().port_busy.load(); }));
    EXPECT_TRUE(bridge_port_accepts());
}

TEST_F(BridgeListening, NoOtherSocketCanTakeThePortWhileTheBridgeListens) {
    set_code(CODE);
    ASSERT_TRUE(within_passes(bridge_.shared(), bridge_port_accepts));
    // Tries both ways of binding, because address reuse changes on some platforms whether a second
    // listener is let in.
    for (const bool reuse_address : {false, true}) {
        PortHolder second(reuse_address);
        EXPECT_FALSE(second.held()) << "a second listener took the port, reuse " << reuse_address;
    }
    // A full handshake shows that connections still go to the bridge and that the attempts above
    // did no harm.
    BridgeClient client("/12345678");  // the browser's connection still reaches the bridge
    EXPECT_TRUE(client.opened());
}

// The side that closes a TCP connection first leaves its port in TIME_WAIT, and here that is the
// bridge. Three rounds check that it can bind the same port again straight away.
TEST_F(BridgeListening, ListensAgainRightAfterASessionEnded) {
    for (int session = 0; session < 3; ++session) {
        set_code(CODE);
        ASSERT_TRUE(within_passes(bridge_.shared(), bridge_port_accepts)) << "session " << session;
        BridgeClient client("/12345678");
        ASSERT_TRUE(client.opened()) << "session " << session;
        // Waits until the session has really begun, so that clearing the code below ends a live
        // session and not a handshake.
        ASSERT_TRUE(
            within_passes(bridge_.shared(), [&] { return bridge_.shared().connected.load(); }));
        set_code(0);  // withdrawn: the bridge closes the connection first, then the listener
        EXPECT_TRUE(client.read_until_close()) << "session " << session;
        ASSERT_TRUE(within_passes(bridge_.shared(), [&] { return !bridge_port_accepts(); }));
    }
    // A bind refused because of the earlier connections would have set this flag.
    EXPECT_FALSE(bridge_.shared().port_busy.load());
}

TEST_F(BridgeListening, StopsWithinAPassWhenIdleOrListening) {
    set_code(CODE);
    ASSERT_TRUE(within_passes(bridge_.shared(), bridge_port_accepts));
    expect_stops_within_a_pass();
    // The thread has been joined by now, so one probe is enough and no waiting is needed.
    EXPECT_FALSE(bridge_port_accepts());
}

struct RefusedCase {
    const char* name;
    std::string request;
    std::string answer;  // all the bridge sends before it closes
    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
};

// Takes the helpers and the running bridge from BridgeListening and adds the parameter, so each
// row meets a fresh bridge.
class BridgeRefuses : public BridgeListening, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BridgeRefuses, AnswersAndClosesWithoutAdmitting) {
    set_code(CODE);
    ASSERT_TRUE(within_passes(bridge_.shared(), bridge_port_accepts));
    // No end marker is given, so this reads until the bridge closes; an empty result means that
    // the connection stayed open for the full two seconds.
    const std::optional<std::string> answer = raw_exchange(GetParam().request);
    ASSERT_TRUE(answer.has_value()) << "the bridge kept the connection open";
    // Compares everything that was sent, so an empty expected answer means closing without a
    // single byte.
    EXPECT_EQ(*answer, GetParam().answer);
    EXPECT_FALSE(bridge_.shared().connected.load());
    EXPECT_EQ(bridge_.shared().session_code.load(), CODE);  // a refusal does not use up the code
    // ... and the bridge serves the next client.
    BridgeClient client("/12345678");
    EXPECT_TRUE(client.opened());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BridgeRefuses,
    ::testing::Values(
        RefusedCase{"wrong_path", upgrade_request("/12345679"), FORBIDDEN},
        RefusedCase{"display_form", upgrade_request("/1234%205678"), FORBIDDEN},
        RefusedCase{"wrong_host", upgrade_request("/12345678", "localhost:39741"), FORBIDDEN},
        RefusedCase{
            "no_host",
            "GET /12345678 HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
            FORBIDDEN},
        RefusedCase{"plain_page_request", "GET /12345678 HTTP/1.1\r\nHost: 127.0.0.1:39741\r\n\r\n",
                    ""},
        RefusedCase{"post", "POST /12345678 HTTP/1.1\r\nHost: 127.0.0.1:39741\r\n\r\n", ""},
        RefusedCase{"http_1_0",
                    "GET /12345678 HTTP/1.0\r\nHost: 127.0.0.1:39741\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n",
                    ""},
        RefusedCase{"http_0_9",
                    "GET /12345678 HTTP/0.9\r\nHost: 127.0.0.1:39741\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n",
                    ""},
        RefusedCase{"later_version_wrong_path",
                    "GET /12345679 HTTP/1.2\r\nHost: 127.0.0.1:39741\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n",
                    FORBIDDEN},
        // Another WebSocket version is told the one spoken here, whatever its path.
        RefusedCase{"version_8", upgrade_with(KEY + "Sec-WebSocket-Version: 8\r\n"),
                    UPGRADE_REQUIRED},
        RefusedCase{"version_8_wrong_path",
                    upgrade_with(KEY + "Sec-WebSocket-Version: 8\r\n", "/12345679"),
                    UPGRADE_REQUIRED},
        // Upgrade requests that break the handshake's rules, whatever their path.
        RefusedCase{"no_version", upgrade_with(KEY), BAD_REQUEST},
        RefusedCase{"two_versions", upgrade_with(KEY + VERSION + VERSION), BAD_REQUEST},
        RefusedCase{"no_key", upgrade_with(VERSION), BAD_REQUEST},
        RefusedCase{"one_letter_key", upgrade_with("Sec-WebSocket-Key: x\r\n" + VERSION),
                    BAD_REQUEST},
        RefusedCase{"key_of_18_bytes",
                    upgrade_with("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQAA\r\n" + VERSION),
                    BAD_REQUEST},
        RefusedCase{"key_not_base64",
                    upgrade_with("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j-_==\r\n" + VERSION),
                    BAD_REQUEST},
        RefusedCase{"two_keys", upgrade_with(KEY + KEY + VERSION), BAD_REQUEST},
        RefusedCase{"two_keys_wrong_path", upgrade_with(KEY + KEY + VERSION, "/12345679"),
                    BAD_REQUEST},
        RefusedCase{"two_hosts_right_first",
                    upgrade_request("/12345678", BRIDGE_ADDR, "Host: localhost:39741\r\n"),
                    BAD_REQUEST},
        RefusedCase{"two_hosts_wrong_first",
                    upgrade_request("/12345678", "localhost:39741", "Host: 127.0.0.1:39741\r\n"),
                    BAD_REQUEST},
        // An absolute-form target names the address itself: another one is refused as a Host is.
        RefusedCase{"absolute_form_other_name", upgrade_request("http://evil.example/12345678"),
                    FORBIDDEN},
        RefusedCase{"no_connection_upgrade",
                    "GET /12345678 HTTP/1.1\r\nHost: 127.0.0.1:39741\r\nUpgrade: websocket\r\n"
                    "Connection: keep-alive\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n",
                    ""},
        RefusedCase{"oversized_request",
                    upgrade_request("/12345678", BRIDGE_ADDR,
                                    "X-Padding: " + std::string(9000, 'a') + "\r\n"),
                    ""},
        RefusedCase{"with_a_body",
                    upgrade_request("/12345678", BRIDGE_ADDR, "Content-Length: 5\r\n") + "hello",
                    ""},
        RefusedCase{"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
                    ""}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) {
        return std::string(param.param.name);
    });

// The client offers compression, a subprotocol and an Origin, puts blanks around the host and adds
// a query. None of this may prevent the admission or show up in the answer.
TEST_F(BridgeListening, AdmitsWithAPlain101WhateverTheClientOffers) {
    set_code(CODE);
    ASSERT_TRUE(within_passes(bridge_.shared(), bridge_port_accepts));
    // An admitted connection stays open, so the exchange has to stop at the blank line that ends
    // the response head.
    const std::optional<std::string> head = raw_exchange(
        upgrade_request("/12345678?from=test", " 127.0.0.1:39741 ",
                        "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
                        "Sec-WebSocket-Protocol: chat\r\nOrigin: http://example.com\r\n"),
        2000ms, "\r\n\r\n");
    ASSERT_TRUE(head.has_value());
    // These narrower checks come before the full comparison, so that a failure says which part of
    // the response is wrong.
    EXPECT_EQ(head->rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << *head;
    EXPECT_NE(head->find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos)
        << *head;
    // Without this header in the response the client must not compress its frames, so an offered
    // extension counts as declined.
    EXPECT_EQ(head->find("Sec-WebSocket-Extensions"), std::string::npos) << *head;
    EXPECT_EQ(head->find("Sec-WebSocket-Protocol"), std::string::npos) << *head;
    EXPECT_EQ(*head, SWITCHING);
    // The connection went away with the exchange: that ends the session and uses up the code.
    EXPECT_TRUE(eventually([&] { return bridge_.shared().session_code.load() == 0; }, 1000ms));
}

// A separate fixture, because the parameter here is just the HTTP version as text.
class BridgeAdmitsVersion : public BridgeListening,
                            public ::testing::WithParamInterface<const char*> {};

// "HTTP/1.1 or later": a later version is answered as HTTP/1.1, the highest the bridge speaks.
TEST_P(BridgeAdmitsVersion, WithTheSame101) {
    set_code(CODE);
    ASSERT_TRUE(within_passes(bridge_.shared(), bridge_port_accepts));
    std::string request = upgrade_request("/12345678");
    // The first match is in the request line. Both the text replaced and the parameters are 8
    // characters long.
    request.replace(request.find("HTTP/1.1"), 8, GetParam());
    const std::optional<std::string> head = raw_exchange(request, 2000ms, "\r\n\r\n");
    ASSERT_TRUE(head.has_value());
    // The answer must be the same for each version sent, including its own HTTP/1.1 status line.
    EXPECT_EQ(*head, SWITCHING);
    EXPECT_TRUE(eventually([&] { return bridge_.shared().session_code.load() == 0; }, 1000ms));
}

INSTANTIATE_TEST_SUITE_P(Versions, BridgeAdmitsVersion,
                         ::testing::Values("HTTP/1.1", "HTTP/1.2", "HTTP/2.0", "HTTP/9.9"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             // GoogleTest does not accept dots or slashes in names: HTTP/1.2 is
                             // cut to 1.2, becomes 1_2 and ends as http_1_2.
                             std::string name = std::string(param.param).substr(5);
                             name[1] = '_';
                             return "http_" + name;
                         });

// Sends one byte every 150 ms, so the connection is never quiet for long and a limit on idle time
// would not end it. The drop has to come from a deadline on the handshake as a whole.
TEST_F(BridgeListening, ATricklingRequestIsDroppedAtTheHandshakeDeadline) {
    set_code(CODE);
    ASSERT_TRUE(within_passes(bridge_.shared(), bridge_port_accepts));
    const std::optional<Socket> fd = connect_to_bridge();
    ASSERT_TRUE(fd.has_value());
    std::string request = upgrade_request("/12345678");
    const auto start = Clock::now();
    bool dropped = false;
    // In 3 seconds about 20 bytes go out, far fewer than the request has, so it cannot be
    // completed before the loop gives up.
    for (std::size_t i = 0; i < request.size() && Clock::now() - start < 3s; ++i) {
        const socket_calls::IoSlice byte{&request[i], 1};
        // Looks for the end of the connection before sending, since a send can still succeed after
        // the other side has closed.
        if (socket_calls::peek_now(*fd) == socket_calls::Input::ended ||
            socket_calls::send_now(*fd, &byte, 1).outcome != socket_calls::Outcome::done) {
            dropped = true;
            break;
        }
        std::this_thread::sleep_for(150ms);
    }
    // Measured before the socket is closed, so it covers just the time the bridge held on.
    const auto held = Clock::now() - start;
    socket_calls::close_socket(*fd);
    EXPECT_TRUE(dropped);
    // The extra second allows for the gap between two bytes and for a slow machine.
    EXPECT_LT(held, BRIDGE_TIMINGS.handshake_deadline + 1s);
    EXPECT_FALSE(bridge_.shared().connected.load());
    BridgeClient client("/12345678");  // and the bridge is free for the next one
    EXPECT_TRUE(client.opened());
}

TEST_F(BridgeListening, ReleaseDuringATricklingRequestDoesNotWaitForIt) {
    set_code(CODE);
    ASSERT_TRUE(within_passes(bridge_.shared(), bridge_port_accepts));
    const std::optional<Socket> fd = connect_to_bridge();
    ASSERT_TRUE(fd.has_value());
    char start_of_request[] = "GET /";
    // Five bytes, without the terminating zero of the array.
    const socket_calls::IoSlice bytes{start_of_request, 5};
    ASSERT_EQ(socket_calls::send_now(*fd, &bytes, 1).bytes, 5u);
    // The counter also rises while the bridge looks for input from a browser, so this wait works
    // in the middle of a handshake.
    wait_for_passes(2);  // the bridge has accepted it and is waiting for the rest
    // The unfinished request is still open, so stopping must interrupt the wait for it and not sit
    // out the handshake deadline.
    expect_stops_within_a_pass();
    // Closed after the stop, because closing it earlier would itself have ended the bridge's wait
    // and the test would show nothing.
    socket_calls::close_socket(*fd);
}

}  // namespace
}  // namespace pelora::test
