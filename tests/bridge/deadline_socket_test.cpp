#include "bridge/deadline_socket.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bridge_client.hpp"
#include "deadline_socket_pair.hpp"
#include "test_sockets.hpp"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineSocket::Clock;

using test::DeadlineSocketPair;

TEST_F(DeadlineSocketPair, AReadEndsWithATimeoutAtItsDeadline) {
    char byte = 0;
    boost::beast::error_code ec;
    const auto start = Clock::now();
    socket_->set_deadline(start + 100ms);
    // The peer sends nothing, so only the deadline can end this read, with no bytes taken.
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
    // The peer never reads, so the 64 KiB blocks fill the kernel's buffers until a write has to
    // wait. One deadline covers all the writes together; the 5 s limit ends the loop if none of
    // them fails.
    while (!ec && Clock::now() - start < 5s)
        boost::asio::write(*socket_, boost::asio::buffer(block), ec);
    EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
    EXPECT_LT(Clock::now() - start, 1000ms);
}

// A reset peer is an error to report, not a slow reader to wait for: the write fails as soon as
// it is tried, long before its deadline, and not with a timeout.
TEST_F(DeadlineSocketPair, AWriteToAPeerThatResetFailsAtOnceAsAnError) {
    test::reset_on_close(peer_);
    // The exchange leaves NO_SOCKET in peer_, so the destructor does not close the same descriptor
    // again.
    socket_calls::close_socket(std::exchange(peer_, socket_calls::NO_SOCKET));
    // The reset must have arrived before the first write, or the write could still succeed into a
    // connection that looks open.
    ASSERT_TRUE(test::eventually(
        [&] { return socket_->peek_input() == socket_calls::Input::ended; }, 1000ms));
    const std::vector<char> block(1 << 16, 'x');
    boost::beast::error_code ec;
    const auto start = Clock::now();
    socket_->set_deadline(start + 2s);
    for (int i = 0; i < 8 && !ec; ++i) boost::asio::write(*socket_, boost::asio::buffer(block), ec);
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start);
    EXPECT_TRUE(ec) << "writes to a reset peer succeeded";
    EXPECT_NE(ec, boost::beast::error::timeout) << "the write stalled until its deadline";
    EXPECT_NE(ec, boost::asio::error::operation_aborted);
    std::printf("[ reset    ] a write to a reset peer failed after %.2f ms: %s\n", took.count(),
                ec.message().c_str());
}

// While no audio goes out, a look for input is what finds a reset browser gone, and the first
// look after the reset has arrived must say so. The reset is reported once, as the error of the
// next call; a look that took that error for "nothing yet" would leave the end to a later look,
// an input check interval late.
TEST_F(DeadlineSocketPair, TheFirstPeekAfterAResetSeesThePeerGone) {
    test::reset_on_close(peer_);
    socket_calls::close_socket(std::exchange(peer_, socket_calls::NO_SOCKET));
    // Readable once the reset is in; waiting for it takes nothing from the socket.
    int error = 0;
    ASSERT_EQ(socket_calls::wait_until_ready(socket_->native_handle(),
                                             socket_calls::Direction::read, 1000ms, error),
              socket_calls::Wait::ready);
    EXPECT_EQ(socket_->peek_input(), socket_calls::Input::ended);
}

TEST_F(DeadlineSocketPair, StopAbortsAWaitAtOnce) {
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop_.store(true);
    });
    char byte = 0;
    boost::beast::error_code ec;
    const auto start = Clock::now();
    // The deadline is 10 s away and the flag is set after about 50 ms, so an end within 1 s can
    // only come from the flag.
    socket_->set_deadline(start + 10s);
    static_cast<void>(socket_->read_some(boost::asio::buffer(&byte, 1), ec));
    stopper.join();
    EXPECT_EQ(ec, boost::asio::error::operation_aborted) << ec.message();
    EXPECT_LT(Clock::now() - start, 1000ms);
}

TEST_F(DeadlineSocketPair, PeekSeesInputWithoutTakingIt) {
    EXPECT_EQ(socket_->peek_input(), socket_calls::Input::none);
    char sent[] = "ab";
    const socket_calls::IoSlice slice{sent, 2};
    ASSERT_EQ(socket_calls::send_now(peer_, &slice, 1).bytes, 2u);
    // Loopback delivers at once on Linux; elsewhere the bytes may take a moment.
    EXPECT_TRUE(test::eventually(
        [&] { return socket_->peek_input() == socket_calls::Input::waiting; }, 1000ms));
    EXPECT_EQ(socket_->peek_input(), socket_calls::Input::waiting);  // peeking took nothing
    char bytes[2] = {};
    boost::beast::error_code ec;
    socket_->set_deadline(Clock::now() + 1s);
    EXPECT_EQ(boost::asio::read(*socket_, boost::asio::buffer(bytes), ec), 2u);
    EXPECT_EQ(std::string(bytes, 2), "ab");
    // Only the peer's sending side ends; with both bytes already read, the end of stream is all
    // that is left to see.
    test::shut_down(peer_, /*both_ways=*/false);
    EXPECT_TRUE(test::eventually(
        [&] { return socket_->peek_input() == socket_calls::Input::ended; }, 1000ms));
}

}  // namespace
}  // namespace pelora
