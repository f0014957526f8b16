// The bridge thread's two loops: passes every 25 ms while no browser is served, and the streaming
// loop while one is. Plain POSIX sockets for the listener; each accepted connection becomes a
// Beast WebSocket over a DeadlineSocket, so that no read or write outlasts its deadline.
//
// The accepted socket stays non-blocking: "blocking with a 200 ms timeout" is what DeadlineSocket
// makes of it, and the input check is a MSG_DONTWAIT peek, so no mode switch is needed.
#include "bridge/bridge_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bridge/admission.hpp"
#include "bridge/audio_message.hpp"
#include "bridge/browser_input.hpp"
#include "bridge/deadline_socket.hpp"
#include "bridge/opening_handshake.hpp"

namespace pelora {
namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto PASS_INTERVAL = 25ms;
constexpr auto SOCKET_TIMEOUT = 200ms;
constexpr auto INPUT_CHECK_INTERVAL = 60ms;
constexpr auto KEEP_ALIVE_INTERVAL = 300ms;
constexpr auto EMPTY_RING_SLEEP = 2ms;
constexpr int LISTEN_BACKLOG = 128;
// BRIDGE_ADDR in the form bind() takes.
constexpr in_addr_t BRIDGE_HOST = INADDR_LOOPBACK;
constexpr in_port_t BRIDGE_PORT = 39741;
// A request that has not fully arrived by then, or is larger, is dropped: a client trickling its
// request must not keep the bridge (and the host's release of the instance) waiting.
constexpr auto HANDSHAKE_DEADLINE = 1s;
constexpr std::size_t MAX_REQUEST_SIZE = 8192;

using WebSocket = websocket::stream<DeadlineSocket, /*deflateSupported=*/false>;

class UniqueFd {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        UniqueFd gone(std::move(*this));
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    explicit operator bool() const noexcept { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

bool set_non_blocking(int fd) noexcept {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

enum class BindResult { bound, bind_failed, mode_failed };

// A listener on BRIDGE_ADDR: address reuse on, so that a port in TIME_WAIT is taken again.
std::pair<BindResult, UniqueFd> bind_listener() noexcept {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {BindResult::bind_failed, UniqueFd()};
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(BRIDGE_PORT);
    address.sin_addr.s_addr = htonl(BRIDGE_HOST);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), LISTEN_BACKLOG) != 0)
        return {BindResult::bind_failed, UniqueFd()};
    if (!set_non_blocking(fd.get())) return {BindResult::mode_failed, UniqueFd()};
    return {BindResult::bound, std::move(fd)};
}

// One pending connection, if there is one, ready for DeadlineSocket.
std::optional<UniqueFd> accept_one(int listener) noexcept {
    UniqueFd fd(::accept(listener, nullptr, nullptr));
    if (!fd) return std::nullopt;  // none pending, or a failure: either way, the next pass
    if (!set_non_blocking(fd.get()) || ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0)
        return std::nullopt;
    const int on = 1;
#ifdef SO_NOSIGPIPE
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return std::nullopt;
#endif
    static_cast<void>(::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
    return fd;
}

class Bridge {
  public:
    Bridge(BridgeShared& shared, FrameConsumer& consumer) noexcept
        : shared_(shared), consumer_(consumer) {}

    void run() {
        while (!stopping()) {
            std::this_thread::sleep_for(PASS_INTERVAL);
            pass(shared_.session_code.load(std::memory_order_acquire));
        }
    }

  private:
    [[nodiscard]] bool stopping() const noexcept {
        return shared_.shutdown.load(std::memory_order_acquire);
    }

    void pass(std::uint32_t pass_code) {
        if (pass_code == 0) {
            listener_ = UniqueFd();
            return;
        }
        if (!listener_ && !listen()) return;
        if (std::optional<UniqueFd> stream = accept_one(listener_.get()))
            serve(std::move(*stream), pass_code);
    }

    bool listen() noexcept {
        auto [result, fd] = bind_listener();
        if (result == BindResult::bind_failed)
            shared_.port_busy.store(true, std::memory_order_release);
        if (result != BindResult::bound) return false;
        shared_.port_busy.store(false, std::memory_order_release);
        listener_ = std::move(fd);
        return true;
    }

    // One accepted connection, from its request to its end.
    void serve(UniqueFd stream, std::uint32_t pass_code) {
        WebSocket ws(stream.release(), io_.get_executor(), shared_.shutdown);
        boost::beast::flat_buffer request_bytes(MAX_REQUEST_SIZE);
        if (!handshake(ws, request_bytes, pass_code)) return;

        BrowserInput input(ws.next_layer(), request_bytes.data());
        while (consumer_.pop()) {
        }  // frames of an earlier connection are never sent
        shared_.connected.store(true, std::memory_order_release);
        const websocket::close_reason reply = stream_to(ws, input, pass_code);
        end_connection(ws, reply, pass_code);
    }

    // Reads the request and answers it: true once the browser is admitted. A request that is not
    // a WebSocket opening handshake gets no answer; a refused one gets the 403.
    bool handshake(WebSocket& ws, boost::beast::flat_buffer& request_bytes,
                   std::uint32_t pass_code) {
        DeadlineSocket& socket = ws.next_layer();
        socket.set_deadline(Clock::now() + HANDSHAKE_DEADLINE);
        http::request_parser<http::empty_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(MAX_REQUEST_SIZE));
        boost::beast::error_code ec;
        http::read(socket, request_bytes, parser, ec);
        if (ec) return false;
        const http::request<http::empty_body>& request = parser.get();
        if (!is_opening_handshake(request)) return false;
        if (admit_request(request, pass_code) == Admission::refused) {
            http::write(socket, forbidden_response(), ec);
            return false;
        }
        ws.read_message_max(125);  // never read through Beast; a limit all the same
        ws.auto_fragment(false);
        ws.binary(true);
        ws.accept(request, ec);
        return !ec;
    }

    // The streaming loop; returns the close frame to end with (empty unless it answers the
    // browser's close).
    websocket::close_reason stream_to(WebSocket& ws, BrowserInput& input, std::uint32_t pass_code) {
        Clock::time_point last_send = Clock::now();
        Clock::time_point last_check = last_send;
        for (;;) {
            if (shared_.session_code.load(std::memory_order_acquire) != pass_code || stopping())
                return {};
            if (Clock::now() - last_check >= INPUT_CHECK_INTERVAL) {
                if (std::optional<websocket::close_reason> end = check_input(ws, input))
                    return *end;
                last_check = Clock::now();
            }
            const std::size_t ready = consumer_.available();
            if (ready == 0 && Clock::now() - last_send < KEEP_ALIVE_INTERVAL) {
                std::this_thread::sleep_for(EMPTY_RING_SLEEP);
                continue;
            }
            if (!send(ws, std::min(ready, MAX_FRAMES_PER_MESSAGE))) return {};
            last_send = Clock::now();
        }
    }

    // One frame from the browser, if one has begun to arrive: std::nullopt while the session
    // goes on, otherwise the close frame to end it with.
    std::optional<websocket::close_reason> check_input(WebSocket& ws, BrowserInput& input) {
        switch (input.check()) {
            case DeadlineSocket::Input::none:
                return std::nullopt;
            case DeadlineSocket::Input::ended:
                return websocket::close_reason{};
            case DeadlineSocket::Input::waiting:
                break;
        }
        DeadlineSocket& socket = ws.next_layer();
        socket.set_deadline(Clock::now() + SOCKET_TIMEOUT);
        const BrowserFrame frame = input.read_frame();
        switch (frame.kind) {
            case BrowserFrame::Kind::pong:
                return std::nullopt;
            case BrowserFrame::Kind::ping: {
                const auto* payload = reinterpret_cast<const char*>(frame.payload.data());
                socket.set_deadline(Clock::now() + SOCKET_TIMEOUT);
                boost::beast::error_code ec;
                ws.pong(websocket::ping_data(payload, frame.payload_size), ec);
                if (ec) return websocket::close_reason{};
                return std::nullopt;
            }
            case BrowserFrame::Kind::close:
                return close_reply(frame.payload_bytes());
            case BrowserFrame::Kind::refused:
            case BrowserFrame::Kind::lost:
                break;
        }
        return websocket::close_reason{};
    }

    // Pops `count` frames (no more than `available` just reported, so every pop succeeds) and
    // writes them as one binary message, whole, before returning: false when that failed.
    bool send(WebSocket& ws, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) batch_[i] = *consumer_.pop();
        const AudioMessage message = encode_audio_message(
            shared_.sample_rate.load(std::memory_order_acquire), {batch_.data(), count});
        ws.next_layer().set_deadline(Clock::now() + SOCKET_TIMEOUT);
        boost::beast::error_code ec;
        ws.write(boost::asio::buffer(message.bytes().data(), message.bytes().size()), ec);
        return !ec;
    }

    void end_connection(WebSocket& ws, const websocket::close_reason& reply,
                        std::uint32_t pass_code) {
        shared_.connected.store(false, std::memory_order_release);
        // Only this connection's code is cleared: a code the editor wrote since then stays.
        std::uint32_t expected = pass_code;
        shared_.session_code.compare_exchange_strong(expected, 0, std::memory_order_acq_rel,
                                                     std::memory_order_acquire);
        // Beast's close waits for the browser's close in reply; with reads stopped it only writes
        // the frame. A stream that failed mid-write is not open, and gets no close frame.
        DeadlineSocket& socket = ws.next_layer();
        socket.stop_reading();
        socket.set_deadline(Clock::now() + SOCKET_TIMEOUT);
        boost::beast::error_code ignored;
        if (ws.is_open()) ws.close(reply, ignored);
    }  // the socket closes with `ws`, at once

    BridgeShared& shared_;
    FrameConsumer& consumer_;
    UniqueFd listener_;
    boost::asio::io_context io_;  // never run: Beast's streams want an executor
    std::array<StereoFrame, MAX_FRAMES_PER_MESSAGE> batch_{};
};

}  // namespace

void BridgeService::run(std::shared_ptr<BridgeShared> shared, FrameConsumer consumer) {
    Bridge bridge(*shared, consumer);
    bridge.run();
}

}  // namespace pelora
