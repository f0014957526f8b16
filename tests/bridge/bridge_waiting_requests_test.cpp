// Connections that wait for their requests: silent and trickling clients beside a browser, the
// bound on how many wait, and the handshake deadline, with real sockets on 127.0.0.1:39741.
#include "bridge/bridge_service.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include <boost/asio/write.hpp>

#include "bridge/pending_connections.hpp"
#include "bridge_client.hpp"
#include "test_sockets.hpp"

namespace pelora::test {
namespace {

constexpr std::uint32_t CODE = 12345678;

// Connections that never say a word, closed when the test ends.
class SilentClients {
  public:
    SilentClients() = default;
    SilentClients(const SilentClients&) = delete;
    SilentClients& operator=(const SilentClients&) = delete;
    ~SilentClients() {
        for (const Socket socket : sockets_) socket_calls::close_socket(socket);
    }
    // True when the connection was made.
    bool open(std::size_t count = 1) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::optional<Socket> socket = connect_to_bridge();
            if (!socket) return false;
            sockets_.push_back(*socket);
        }
        return true;
    }
    // Whether the bridge has closed connection `i` (its end of stream or reset has arrived).
    [[nodiscard]] bool closed(std::size_t i) const {
        return socket_calls::peek_now(sockets_.at(i)) == socket_calls::Input::ended;
    }
    [[nodiscard]] std::size_t size() const { return sockets_.size(); }

  private:
    std::vector<Socket> sockets_;
};

class BridgeWaitingRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        bridge_.shared().session_code.store(CODE, std::memory_order_release);
        ASSERT_TRUE(eventually(bridge_port_accepts, 2000ms));
    }
    // Waits until the bridge has begun `count` more passes, each at least
    // BRIDGE_TIMINGS.pass_interval after the one before.
    void wait_passes(std::uint32_t count) {
        const std::uint32_t from = bridge_.shared().passes.load(std::memory_order_acquire);
        ASSERT_TRUE(eventually(
            [&] { return bridge_.shared().passes.load(std::memory_order_acquire) - from >= count; },
            10000ms));
    }
    // Whatever connected before this call has been accepted, and whatever it had sent has been
    // read.
    void wait_two_passes() { wait_passes(2); }
    BridgeThread bridge_;
};

// One at a time, 30 silent clients would each hold the bridge for its handshake deadline, 6 s in
// all, and the browser's handshake (2 s) would fail behind them.
TEST_F(BridgeWaitingRequests, ACompleteRequestAmongSilentOnesIsAdmitted) {
    SilentClients silent;
    ASSERT_TRUE(silent.open(30));
    wait_two_passes();  // all of them accepted, and waiting
    ASSERT_TRUE(silent.open(30));
    BridgeClient client("/12345678");
    EXPECT_TRUE(client.opened());
    EXPECT_TRUE(eventually([&] { return bridge_.shared().connected.load(); }, 2000ms));
    EXPECT_TRUE(client.read_audio(2000ms).has_value());
}

TEST_F(BridgeWaitingRequests, TheOldestSilentConnectionIsDroppedAtTheBound) {
    SilentClients silent;
    ASSERT_TRUE(silent.open());
    wait_two_passes();  // the oldest, accepted a pass before the others
    ASSERT_TRUE(silent.open(MAX_PENDING - 1));
    wait_two_passes();
    // One more than the bound: the oldest makes room for it, well before its deadline.
    ASSERT_TRUE(silent.open());
    wait_two_passes();
    EXPECT_TRUE(silent.closed(0)) << "the oldest waiting connection was kept past the bound";
    // A browser still gets in, past a full set of silent ones.
    BridgeClient client("/12345678");
    EXPECT_TRUE(client.opened());
}

// The deadline, as a number: BRIDGE_TIMINGS.handshake_deadline from the bridge's accepting the
// connection, which is after the client's connect. Its upper end is counted in the bridge's
// passes, BRIDGE_TIMINGS.pass_interval apart at least: closed by the twelfth, however late a
// loaded machine runs them.
TEST_F(BridgeWaitingRequests, ASilentConnectionIsClosedAtTheHandshakeDeadlineOf200ms) {
    SilentClients silent;
    const std::uint32_t from = bridge_.shared().passes.load(std::memory_order_acquire);
    const auto start = Clock::now();
    ASSERT_TRUE(silent.open());
    ASSERT_TRUE(eventually(
        [&] { return silent.closed(0) || bridge_.shared().passes.load() - from > 12; }, 5000ms));
    const auto held = Clock::now() - start;
    EXPECT_TRUE(silent.closed(0)) << "still open after twelve passes";
    EXPECT_GE(held, 200ms) << "closed before the handshake deadline";
    std::printf("[ deadline ] a silent connection was closed after %.1f ms\n",
                std::chrono::duration<double, std::milli>(held).count());
    EXPECT_EQ(bridge_.shared().session_code.load(), CODE);
}

// Connections that end before sending anything leave the waiting set at once. Kept until their
// deadline, each would hold a place, and the wait for requests, which a socket's end wakes, would
// spin on them for all that time. Over twelve passes (300 ms at least, past their deadline) the
// bridge thread uses what an idle one does, well under a millisecond; such a spin takes a core
// for 200 ms, or a good share of one on a loaded machine.
TEST_F(BridgeWaitingRequests, ConnectionsThatEndUnheardLeaveTheBridgeIdle) {
    const std::optional<std::chrono::nanoseconds> before = bridge_.cpu_time();
    ASSERT_TRUE(before.has_value());
    {
        SilentClients gone;
        ASSERT_TRUE(gone.open(10));
    }  // each closed before sending a byte
    wait_passes(12);
    const std::optional<std::chrono::nanoseconds> after = bridge_.cpu_time();
    ASSERT_TRUE(after.has_value());
    const auto used = std::chrono::duration<double, std::milli>(*after - *before);
    std::printf("[ cpu      ] the bridge thread used %.2f ms over twelve passes\n", used.count());
    EXPECT_LT(used, 50ms) << "the bridge spun on connections that had ended";
    BridgeClient client("/12345678");
    EXPECT_TRUE(client.opened());
}

// The start of a request, then silent clients, then the rest of it: the bridge keeps what came
// first while it accepts the others, and admits the request once it is whole.
TEST_F(BridgeWaitingRequests, ARequestInTwoPartsIsAdmittedBesideOthers) {
    const std::optional<Socket> fd = connect_to_bridge();
    ASSERT_TRUE(fd.has_value());
    std::atomic<bool> never{false};
    boost::asio::io_context io;
    DeadlineSocket socket(*fd, io.get_executor(), never);
    socket.set_deadline(Clock::now() + 2s);
    const std::string request =
        "GET /12345678 HTTP/1.1\r\nHost: 127.0.0.1:39741\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n";
    boost::beast::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(request.substr(0, 20)), ec);
    ASSERT_FALSE(ec);
    SilentClients silent;
    ASSERT_TRUE(silent.open(10));
    boost::asio::write(socket, boost::asio::buffer(request.substr(20)), ec);
    ASSERT_FALSE(ec);
    std::string answer;
    char chunk[256];
    while (answer.find("\r\n\r\n") == std::string::npos && !ec)
        answer.append(chunk, socket.read_some(boost::asio::buffer(chunk), ec));
    EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
    EXPECT_TRUE(eventually([&] { return bridge_.shared().connected.load(); }, 2000ms));
}

}  // namespace
}  // namespace pelora::test
