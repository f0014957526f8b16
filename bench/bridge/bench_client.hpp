// The benchmarks' side of the wire: a WebSocket client with bounded waits, and a bare Beast
// sender to compare the bridge with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bridge/deadline_socket.hpp"

namespace pelora::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// The value below which `fraction` of `values` lie (the nearest one at or below that rank).
double percentile(std::vector<double> values, double fraction);

/// Run time in nanoseconds of every thread of this process named `name` (from schedstat).
std::int64_t thread_run_ns(const std::string& name);

/// Connects to 127.0.0.1:`port` (receive buffer as given when > 0); -1 when refused.
int connect_loopback(std::uint16_t port, int receive_buffer = 0);

class BenchClient {
  public:
    BenchClient(std::uint16_t port, const std::string& target, int receive_buffer = 0);
    [[nodiscard]] bool opened() const { return opened_; }
    /// The next message into `buffer` (cleared first); false on close, error or timeout.
    bool read(boost::beast::flat_buffer& buffer, std::chrono::milliseconds limit = 1000ms);

  private:
    boost::asio::io_context io_;
    std::atomic<bool> never_stop_{false};
    boost::beast::websocket::stream<DeadlineSocket, false> ws_;
    bool opened_ = false;
};

/// A plain Beast WebSocket server on a loopback port of its own that, once a client is in,
/// writes the same 16388-byte binary message again and again until stopped.
class BareSender {
  public:
    BareSender();
    ~BareSender();
    [[nodiscard]] std::uint16_t port() const { return port_; }

  private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace pelora::bench
