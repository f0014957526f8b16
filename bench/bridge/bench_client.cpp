/*
 * Supplies both ends of a loopback WebSocket stream and the figures taken from it. A client
 * connects with a plain blocking socket, then hands it to a deadline-bound stream for the
 * handshake and each read. The bare sender serves one client from its own named thread, and that
 * name is how the CPU-time reader finds it in /proc.
 */
#include "bench_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace pelora::bench {

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // Truncation picks the lower rank: for 20 values, 0.99 * 19 = 18.81 gives index 18, the second
    // largest, while 1.0 gives the maximum.
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}
namespace websocket = boost::beast::websocket;

std::int64_t thread_run_ns(const std::string& name) {
    std::int64_t total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        std::int64_t run_ns = 0;
        // The first schedstat field is time on the CPU. An exited thread drops out of the sum, so
        // take both readings of a difference before joining it.
        std::ifstream(task.path() / "schedstat") >> run_ns;
        total += run_ns;
    }
    return total;
}

int connect_loopback(std::uint16_t port, int receive_buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before connect, since TCP fixes its window scaling during the handshake.
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

BenchClient::BenchClient(std::uint16_t port, const std::string& target, int receive_buffer)
    : ws_(connect_loopback(port, receive_buffer), io_.get_executor(), never_stop_) {
    ws_.next_layer().set_deadline(Clock::now() + 2s);
    boost::beast::error_code ec;
    ws_.handshake("127.0.0.1:" + std::to_string(port), target, ec);
    opened_ = !ec;
}

bool BenchClient::read(boost::beast::flat_buffer& buffer, std::chrono::milliseconds limit) {
    // Beast appends to the buffer, so without this its size would span several messages.
    buffer.clear();
    ws_.next_layer().set_deadline(Clock::now() + limit);
    boost::beast::error_code ec;
    ws_.read(buffer, ec);
    return !ec;
}

// Port 0 lets the kernel choose a free one. The acceptor already listens here, so a client may
// connect before the thread reaches accept.
BareSender::BareSender()
    : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
      port_(acceptor_.local_endpoint().port()) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "bare sender");
        boost::beast::error_code ec;
        boost::asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
        websocket::stream<boost::asio::ip::tcp::socket, false> ws(std::move(socket));
        ws.accept(ec);
        if (ec) return;
        ws.binary(true);
        ws.auto_fragment(false);
        const std::vector<std::uint8_t> message(16388, 0x42);
        while (!stop_.load(std::memory_order_acquire)) {
            ws.write(boost::asio::buffer(message), ec);
            if (ec) return;
        }
    });
}

BareSender::~BareSender() {
    // The flag is seen only between writes; a write blocked on full buffers returns once the
    // client closes, so destroy the client first.
    stop_.store(true, std::memory_order_release);
    boost::beast::error_code ec;
    acceptor_.close(ec);
    thread_.join();
}

}  // namespace pelora::bench
