// A connected loopback pair for the tests of what reads and writes through a DeadlineSocket: the
// bridge's end in a DeadlineSocket, the peer's end a plain socket.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "bridge/deadline_socket.hpp"
#include "test_sockets.hpp"

namespace pelora::test {

class DeadlineSocketPair : public ::testing::Test {
  protected:
    DeadlineSocketPair() {
        const auto pair = connected_pair();
        EXPECT_TRUE(pair.has_value());
        if (!pair) return;
        socket_.emplace(pair->first, io_.get_executor(), stop_);
        peer_ = pair->second;
    }
    ~DeadlineSocketPair() override { socket_calls::close_socket(peer_); }

    boost::asio::io_context io_;
    std::atomic<bool> stop_{false};
    std::optional<DeadlineSocket> socket_;
    socket_calls::Socket peer_ = socket_calls::NO_SOCKET;
};

}  // namespace pelora::test
