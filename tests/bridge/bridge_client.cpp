/*
 * Lets tests run the bridge on a thread of its own and talk to it as a client would. Frames given
 * to BridgeThread::push enter a ring whose other end BridgeService::run owns; BridgeClient reads
 * messages from the bridge's port and decode_payload turns them back into frames. raw_exchange and
 * send_raw write bytes without WebSocket framing. The socket calls block, so each operation first
 * sets a deadline on the socket.
 */
#include "bridge_client.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif
#include <pthread.h>
#include <time.h>

#include <cstring>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "test_sockets.hpp"

namespace pelora::test {
namespace websocket = boost::beast::websocket;

std::optional<socket_calls::Socket> connect_to_bridge(int receive_buffer) {
    return connect_loopback(BRIDGE_PORT, receive_buffer);
}

// Makes a real connection and drops it at once, so the bridge sees a client that sends nothing.
bool bridge_port_accepts() {
    const std::optional<socket_calls::Socket> socket = connect_to_bridge();
    if (socket) socket_calls::close_socket(*socket);
    return socket.has_value();
}

// Returns what arrived before the bridge closed, or up to the read in which `until` turned up; an
// empty `until` waits for the close. Nullopt means no connection, or an error such as the deadline
// passing, and is distinct from an empty string, which is a close without an answer.
std::optional<std::string> raw_exchange(const std::string& bytes, std::chrono::milliseconds limit,
                                        const std::string& until) {
    const std::optional<socket_calls::Socket> fd = connect_to_bridge();
    if (!fd) return std::nullopt;
    std::atomic<bool> never{false};
    boost::asio::io_context io;
    DeadlineSocket socket(*fd, io.get_executor(), never);
    // Set once for the write and all reads together, so a slow trickle of bytes cannot stretch the
    // exchange past the limit.
    socket.set_deadline(Clock::now() + limit);
    boost::beast::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(bytes), ec);
    std::string answer;
    char chunk[512];
    for (;;) {
        const std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
        // A reset counts as a close too: TCP may send one when a socket is closed with unread
        // input.
        if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset)
            return answer;
        if (ec) return std::nullopt;  // timed out: the bridge kept the connection
        answer.append(chunk, n);
        // Searches everything received so far, since `until` may be split across two reads.
        if (!until.empty() && answer.find(until) != std::string::npos) return answer;
    }
}

BridgeThread::BridgeThread(std::size_t ring_capacity)
    : BridgeThread(FrameRing::create(ring_capacity)) {}

BridgeThread::BridgeThread(std::pair<FrameProducer, FrameConsumer> ends)
    : shared_(std::make_shared<BridgeShared>()), producer_(std::move(ends.first)) {
    // Started in the body, once shared_ and producer_ are set. The lambda is mutable because it
    // moves its captures on into run.
    thread_.emplace([shared = shared_, consumer = std::move(ends.second)]() mutable {
        BridgeService::run(std::move(shared), std::move(consumer));
    });
}

BridgeThread::~BridgeThread() {
    stop();
}

// Returns how long the thread took to finish after the flag was set. A second call, as from the
// destructor, finds no thread and just returns.
std::chrono::milliseconds BridgeThread::stop() {
    const auto start = Clock::now();
    shared_->shutdown.store(true, std::memory_order_release);
    if (thread_) {
        thread_->join();
        // Cleared so that cpu_time does not use the handle of a joined thread.
        thread_.reset();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

std::optional<std::chrono::nanoseconds> BridgeThread::cpu_time() {
    if (!thread_) return std::nullopt;
#if defined(_WIN32)
    // winpthreads has no CPU clock per thread; Windows counts in 100 ns units.
    FILETIME created{}, exited{}, kernel{}, user{};
    if (::GetThreadTimes(static_cast<HANDLE>(pthread_gethandle(thread_->native_handle())), &created,
                         &exited, &kernel, &user) == 0)
        return std::nullopt;
    // Joins the two 32-bit halves: high 1 and low 0 give 4294967296 units, about 429.5 s.
    const auto units = [](FILETIME t) {
        return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    };
    return std::chrono::nanoseconds(100 * (units(kernel) + units(user)));
#else
    clockid_t clock{};
    timespec used{};
    if (pthread_getcpuclockid(thread_->native_handle(), &clock) != 0 ||
        clock_gettime(clock, &used) != 0)
        return std::nullopt;
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
#endif
}

// A failed ASSERT marks the test as failed but returns from push alone; the caller carries on.
void BridgeThread::push(StereoFrame frame) {
    ASSERT_TRUE(producer_.push(frame).stored());
}

// Expects a 4-byte rate and then 8 bytes per frame: 20 bytes hold two frames, 4 hold none, and 10
// are rejected. The size test comes first because the unsigned subtraction would wrap below 4.
std::optional<AudioPayload> decode_payload(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0) return std::nullopt;
    AudioPayload payload;
    std::memcpy(&payload.sample_rate, bytes.data(), 4);  // little-endian host
    payload.frames.resize((bytes.size() - 4) / 8);
    if (!payload.frames.empty())  // a keep-alive has none, and an empty vector no storage
        std::memcpy(payload.frames.data(), bytes.data() + 4, bytes.size() - 4);
    return payload;
}

// ws_ is built from io_ and never_stop_, so both must be declared before it. A failed connect puts
// NO_SOCKET in the stream, and callers judge the outcome by opened_.
BridgeClient::BridgeClient(const std::string& target, const std::string& host, int receive_buffer)
    : ws_(connect_to_bridge(receive_buffer).value_or(socket_calls::NO_SOCKET), io_.get_executor(),
          never_stop_) {
    // Beast calls this from inside a read, so pongs are collected only while the client is
    // reading.
    ws_.control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
        if (kind == websocket::frame_type::pong)
            pongs_.emplace_back(payload.data(), payload.size());
    });
    socket().set_deadline(Clock::now() + 2s);
    boost::beast::error_code ec;
    ws_.handshake(response_, host, target, ec);
    opened_ = !ec;
}

std::optional<std::vector<std::uint8_t>> BridgeClient::read(std::chrono::milliseconds limit) {
    socket().set_deadline(Clock::now() + limit);
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
    return std::vector<std::uint8_t>(data, data + buffer.size());
}

std::optional<AudioPayload> BridgeClient::read_audio(std::chrono::milliseconds limit) {
    const auto bytes = read(limit);
    // was_text describes the latest message, so it is asked only after a successful read.
    if (!bytes || was_text()) return std::nullopt;
    return decode_payload(*bytes);
}

// True only for a WebSocket close; a dropped connection or the deadline gives false. Messages that
// come first are discarded, and one deadline covers them all.
bool BridgeClient::read_until_close(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    socket().set_deadline(end);
    boost::beast::flat_buffer buffer;
    for (;;) {
        boost::beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec == websocket::error::closed) return true;
        if (ec) return false;
        buffer.clear();
    }
}

void BridgeClient::ping(const std::string& payload) {
    socket().set_deadline(Clock::now() + 1s);
    boost::beast::error_code ec;
    ws_.ping(websocket::ping_data(payload.data(), payload.size()), ec);
    ASSERT_FALSE(ec) << ec.message();
}

void BridgeClient::text(const std::string& payload) {
    write_data(payload, false);
}

void BridgeClient::binary(const std::string& payload) {
    write_data(payload, true);
}

void BridgeClient::write_data(const std::string& payload, bool binary) {
    socket().set_deadline(Clock::now() + 1s);
    boost::beast::error_code ec;
    // The setting stays on the stream, so it is made anew before each write.
    ws_.binary(binary);
    ws_.write(boost::asio::buffer(payload), ec);
    ASSERT_FALSE(ec) << ec.message();
}

// Builds a client frame by hand, with the first byte left to the caller. The payload must be at
// most 125 bytes, because lengths 126 and 127 announce a longer length field. For "Hi" the length
// byte is 0x82 and the masked bytes are 0x48 ^ 0x11 = 0x59 and 0x69 ^ 0x22 = 0x4B.
std::string BridgeClient::masked_frame(std::uint8_t first_byte, const std::string& payload) {
    std::string frame;
    frame += static_cast<char>(first_byte);
    frame += static_cast<char>(0x80 | (payload.size() & 0x7F));
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// Writes to the socket beneath ws_, so the bytes go out as given, without framing or masking.
void BridgeClient::send_raw(const std::string& bytes) {
    socket().set_deadline(Clock::now() + 1s);
    boost::beast::error_code ec;
    boost::asio::write(socket(), boost::asio::buffer(bytes), ec);
    ASSERT_FALSE(ec) << ec.message();
}

}  // namespace pelora::test
