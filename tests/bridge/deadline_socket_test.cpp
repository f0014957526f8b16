#include "bridge/deadline_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineSocket::Clock;

// A connected pair: the bridge's end in a DeadlineSocket, the peer's end a plain descriptor.
class DeadlineSocketPair : public testing::Test {
  protected:
    DeadlineSocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        socket_.emplace(fds[0], io_.get_executor(), stop_);
        peer_ = fds[1];
    }
    ~DeadlineSocketPair() override { ::close(peer_); }

    boost::asio::io_context io_;
    std::atomic<bool> stop_{false};
    std::optional<DeadlineSocket> socket_;
    int peer_ = -1;
};

TEST_F(DeadlineSocketPair, AReadEndsWithATimeoutAtItsDeadline) {
    char byte = 0;
    boost::beast::error_code ec;
    const auto start = Clock::now();
    socket_->set_deadline(start + 100ms);
    EXPECT_EQ(socket_->read_some(boost::asio::buffer(&byte, 1), ec), 0u);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 1000ms);
}

TEST_F(DeadlineSocketPair, AWriteToAPeerThatDoesNotReadEndsAtItsDeadline) {
    const std::vector<char> block(1 << 16, 'x');
    boost::beast::error_code ec;
    const auto start = Clock::now();
    socket_->set_deadline(start + 100ms);
    while (!ec && Clock::now() - start < 5s)
        boost::asio::write(*socket_, boost::asio::buffer(block), ec);
    EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
    EXPECT_LT(Clock::now() - start, 1000ms);
}

TEST_F(DeadlineSocketPair, StopAbortsAWaitAtOnce) {
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop_.store(true);
    });
    char byte = 0;
    boost::beast::error_code ec;
    const auto start = Clock::now();
    socket_->set_deadline(start + 10s);
    static_cast<void>(socket_->read_some(boost::asio::buffer(&byte, 1), ec));
    stopper.join();
    EXPECT_EQ(ec, boost::asio::error::operation_aborted) << ec.message();
    EXPECT_LT(Clock::now() - start, 1000ms);
}

TEST_F(DeadlineSocketPair, PeekSeesInputWithoutTakingIt) {
    EXPECT_EQ(socket_->peek_input(), DeadlineSocket::Input::none);
    ASSERT_EQ(::write(peer_, "ab", 2), 2);
    EXPECT_EQ(socket_->peek_input(), DeadlineSocket::Input::waiting);
    char bytes[2] = {};
    boost::beast::error_code ec;
    socket_->set_deadline(Clock::now() + 1s);
    EXPECT_EQ(boost::asio::read(*socket_, boost::asio::buffer(bytes), ec), 2u);
    EXPECT_EQ(std::string(bytes, 2), "ab");
    ::shutdown(peer_, SHUT_WR);
    EXPECT_EQ(socket_->peek_input(), DeadlineSocket::Input::ended);
}

}  // namespace
}  // namespace pelora
