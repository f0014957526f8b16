// The set of connections waiting for their requests, driven directly over a listener of its own
// on 127.0.0.1:39741: who keeps a place when more connect than the set holds, and that a
// connection which ends leaves its place at the first look.
#include "bridge/pending_connections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge_client.hpp"
#include "test_sockets.hpp"

namespace pelora::test {
namespace {

constexpr std::uint32_t CODE = 12345678;
// Far beyond every test here: no connection leaves for its deadline.
constexpr auto DEADLINE = 30s;
// Enough newcomers to push every place of a full set out several times over.
constexpr std::size_t FLOOD = 5 * MAX_PENDING;

const std::string REQUEST =
    "GET /12345678 HTTP/1.1\r\nHost: 127.0.0.1:39741\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

bool send_all(Socket socket, const std::string& bytes) {
    std::string copy = bytes;
    const socket_calls::IoSlice slice{copy.data(), copy.size()};
    const socket_calls::Transfer sent = socket_calls::send_now(socket, &slice, 1);
    return sent.outcome == socket_calls::Outcome::done && sent.bytes == bytes.size();
}

// What the other end answered, up to the end of its header, or "" when nothing came in time.
std::string answer_on(Socket socket) {
    std::string answer;
    const auto until = Clock::now() + 2s;
    while (answer.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
        int error = 0;
        if (socket_calls::wait_until_ready(socket, socket_calls::Direction::read, 100ms, error) ==
            socket_calls::Wait::failed)
            break;
        char chunk[256];
        const socket_calls::IoSlice slice{chunk, sizeof chunk};
        const socket_calls::Transfer got = socket_calls::receive_now(socket, &slice, 1);
        if (got.outcome == socket_calls::Outcome::ended ||
            got.outcome == socket_calls::Outcome::failed)
            break;
        if (got.outcome == socket_calls::Outcome::done) answer.append(chunk, got.bytes);
    }
    return answer;
}

class PendingSet : public ::testing::Test {
  protected:
    void SetUp() override {
        const socket_calls::Listener made =
            socket_calls::listen_on_loopback(BRIDGE_PORT, static_cast<int>(4 * FLOOD));
        ASSERT_EQ(made.result, socket_calls::ListenResult::listening);
        listener_ = socket_calls::UniqueSocket(made.socket);
    }
    ~PendingSet() override {
        for (const Socket socket : clients_) socket_calls::close_socket(socket);
    }

    // `count` client connections, each of which sends `bytes` (nothing when empty) at once.
    std::vector<Socket> open_clients(std::size_t count, const std::string& bytes = "") {
        std::vector<Socket> made;
        for (std::size_t i = 0; i < count; ++i) {
            const std::optional<Socket> socket = connect_loopback(BRIDGE_PORT);
            EXPECT_TRUE(socket.has_value()) << "connection " << i << " was refused";
            if (!socket) break;
            clients_.push_back(*socket);
            made.push_back(*socket);
            EXPECT_TRUE(bytes.empty() || send_all(*socket, bytes));
        }
        return made;
    }
    // Takes every connection the listener holds into the set, as passes of the bridge do.
    void accept_everything() {
        for (int call = 0; call < 100 && pending_.accept_all(listener_.get()); ++call) {
        }
    }
    static bool closed(Socket client) {
        return eventually(
            [&] { return socket_calls::peek_now(client) == socket_calls::Input::ended; }, 1000ms);
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> code_{CODE};
    boost::asio::io_context io_;
    socket_calls::UniqueSocket listener_;
    PendingConnections pending_{io_.get_executor(), stop_, code_, DEADLINE, 0};
    std::vector<Socket> clients_;
};

// A browser connects into a listen queue that a crowd keeps full: by the time its connection is
// accepted, its whole request is in. Silent connections keep coming after it, more than the set
// holds. Whether it has sent its whole request or only the start of it, it keeps its place.
struct TalkerCase {
    const char* name;
    std::size_t sent_first;  // bytes of the request sent before the crowd, the rest after
};
void PrintTo(const TalkerCase& talker, std::ostream* out) {
    *out << talker.name;
}

class TalkerBesideSilentFlood : public PendingSet,
                                public ::testing::WithParamInterface<TalkerCase> {};

TEST_P(TalkerBesideSilentFlood, KeepsItsPlaceAndIsAdmitted) {
    const std::size_t first = GetParam().sent_first;
    const std::vector<Socket> early = open_clients(MAX_PENDING);
    const Socket talker = open_clients(1, REQUEST.substr(0, first)).at(0);
    open_clients(FLOOD);
    accept_everything();
    EXPECT_EQ(pending_.size(), MAX_PENDING);
    // The room was made from the silent ones, oldest first.
    for (std::size_t i = 0; i < early.size(); ++i)
        EXPECT_TRUE(closed(early[i])) << "silent connection " << i << " kept before newer ones";
    EXPECT_NE(socket_calls::peek_now(talker), socket_calls::Input::ended)
        << "the connection that had sent its request was dropped for silent ones";
    ASSERT_TRUE(first == REQUEST.size() || send_all(talker, REQUEST.substr(first)));
    std::optional<AdmittedBrowser> admitted;
    for (int look = 0; look < 50 && !admitted; ++look) {
        admitted = pending_.answer_complete(CODE, PendingConnections::Answering::admit_first);
        if (!admitted) pending_.wait(Clock::now() + 100ms, socket_calls::NO_SOCKET);
    }
    EXPECT_TRUE(admitted.has_value());
    EXPECT_EQ(answer_on(talker).rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, TalkerBesideSilentFlood,
                         ::testing::Values(TalkerCase{"whole_request", REQUEST.size()},
                                           TalkerCase{"start_of_request", 20}),
                         [](const ::testing::TestParamInfo<TalkerCase>& param) {
                             return std::string(param.param.name);
                         });

// Once every place is held by a connection that has sent something, a silent newcomer is the
// one closed: it never pushes out a request that has arrived.
TEST_F(PendingSet, ASilentNewcomerIsClosedWhenEveryWaitingOneHasSent) {
    const std::vector<Socket> talkers = open_clients(MAX_PENDING, REQUEST.substr(0, 20));
    accept_everything();
    ASSERT_EQ(pending_.size(), MAX_PENDING);
    const std::vector<Socket> silent = open_clients(3);
    accept_everything();
    EXPECT_EQ(pending_.size(), MAX_PENDING);
    for (std::size_t i = 0; i < silent.size(); ++i)
        EXPECT_TRUE(closed(silent[i])) << "silent newcomer " << i << " was kept";
    for (std::size_t i = 0; i < talkers.size(); ++i)
        EXPECT_NE(socket_calls::peek_now(talkers[i]), socket_calls::Input::ended)
            << "talker " << i << " was dropped for a silent newcomer";
}

// A connection that ends before sending anything frees its place at the first look after its
// end arrived, not at its deadline: kept, it would hold a place and wake every wait at once.
TEST_F(PendingSet, AConnectionThatEndsUnheardLeavesAtTheFirstLook) {
    const std::vector<Socket> clients = open_clients(10);
    accept_everything();
    ASSERT_EQ(pending_.size(), clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i) {
        socket_calls::close_socket(clients[i]);
        clients_.erase(std::find(clients_.begin(), clients_.end(), clients[i]));
        // The others are silent: the wait ends once this one's end has arrived.
        pending_.wait(Clock::now() + 5s, socket_calls::NO_SOCKET);
        EXPECT_FALSE(
            pending_.answer_complete(CODE, PendingConnections::Answering::admit_first).has_value());
        EXPECT_EQ(pending_.size(), clients.size() - i - 1) << "after the end of connection " << i;
    }
}

}  // namespace
}  // namespace pelora::test
