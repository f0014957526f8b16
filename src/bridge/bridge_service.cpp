// The bridge thread's two loops: passes every 25 ms while no browser is served, and the streaming
// loop while one is. The listener is a plain socket (socket_calls); each accepted connection
// becomes a Beast WebSocket over a DeadlineSocket, so that no read or write outlasts its deadline.
//
// The accepted socket stays non-blocking: "blocking with a 200 ms timeout" is what DeadlineSocket
// makes of it, and the input check is a non-waiting peek, so no mode switch is needed.
#include "bridge/bridge_service.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bridge/audio_message.hpp"
#include "bridge/browser_input.hpp"
#include "bridge/deadline_socket.hpp"
#include "bridge/opening_handshake.hpp"
#include "bridge/session_end.hpp"
#include "bridge/socket_calls.hpp"

namespace pelora {
namespace {

namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

constexpr int LISTEN_BACKLOG = 128;

using WebSocket = BridgeWebSocket;

class UniqueSocket {
  public:
    UniqueSocket() noexcept = default;
    explicit UniqueSocket(socket_calls::Socket socket) noexcept : socket_(socket) {}
    UniqueSocket(UniqueSocket&& other) noexcept
        : socket_(std::exchange(other.socket_, socket_calls::NO_SOCKET)) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        UniqueSocket gone(std::move(*this));
        socket_ = std::exchange(other.socket_, socket_calls::NO_SOCKET);
        return *this;
    }
    ~UniqueSocket() { socket_calls::close_socket(socket_); }
    [[nodiscard]] socket_calls::Socket get() const noexcept { return socket_; }
    [[nodiscard]] socket_calls::Socket release() noexcept {
        return std::exchange(socket_, socket_calls::NO_SOCKET);
    }
    explicit operator bool() const noexcept { return socket_ != socket_calls::NO_SOCKET; }

  private:
    socket_calls::Socket socket_ = socket_calls::NO_SOCKET;
};

// How a failed write ended the session.
SessionEnd write_failure(const boost::beast::error_code& ec) noexcept {
    return ec == boost::beast::error::timeout ? SessionEnd::stalled : SessionEnd::send_failed;
}

class Bridge {
  public:
    Bridge(BridgeShared& shared, FrameConsumer& consumer) noexcept
        : shared_(shared), consumer_(consumer) {}

    void run() {
        while (!stopping()) {
            std::this_thread::sleep_for(BRIDGE_TIMINGS.pass_interval);
            pass(shared_.session_code.load(std::memory_order_acquire));
        }
    }

  private:
    [[nodiscard]] bool stopping() const noexcept {
        return shared_.shutdown.load(std::memory_order_acquire);
    }

    void pass(std::uint32_t pass_code) {
        if (pass_code == 0) {
            listener_ = UniqueSocket();
            return;
        }
        if (!listener_ && !listen()) return;
        UniqueSocket stream(socket_calls::accept_pending(listener_.get(), BRIDGE_SEND_BUFFER));
        if (stream) serve(std::move(stream), pass_code);
    }

    bool listen() noexcept {
        const socket_calls::Listener listener =
            socket_calls::listen_on_loopback(BRIDGE_PORT, LISTEN_BACKLOG);
        if (listener.result == socket_calls::ListenResult::bind_failed)
            shared_.port_busy.store(true, std::memory_order_release);
        if (listener.result != socket_calls::ListenResult::listening) return false;
        shared_.port_busy.store(false, std::memory_order_release);
        listener_ = UniqueSocket(listener.socket);
        return true;
    }

    // One accepted connection, from its request to its end.
    void serve(UniqueSocket stream, std::uint32_t pass_code) {
        WebSocket ws(stream.release(), io_.get_executor(), shared_.shutdown);
        boost::beast::flat_buffer request_bytes(MAX_REQUEST_SIZE);
        if (!handshake(ws, request_bytes, pass_code)) return;

        BrowserInput input(ws.next_layer(), request_bytes.data());
        while (consumer_.pop()) {
        }  // frames of an earlier connection are never sent
        shared_.connected.store(true, std::memory_order_release);
        const SessionEnd end = stream_to(ws, input, pass_code);
        end_connection(ws, end, pass_code);
    }

    // Reads the request and answers it: true once the browser is admitted. A request that
    // has not fully arrived by the handshake deadline is dropped: a client trickling its request
    // must not keep the bridge (and the host's release of the instance) waiting.
    bool handshake(WebSocket& ws, boost::beast::flat_buffer& request_bytes,
                   std::uint32_t pass_code) {
        ws.next_layer().set_deadline(Clock::now() + BRIDGE_TIMINGS.handshake_deadline);
        return run_opening_handshake(ws, request_bytes, pass_code) == Handshake::admitted;
    }

    // The streaming loop, until the session ends.
    SessionEnd stream_to(WebSocket& ws, BrowserInput& input, std::uint32_t pass_code) {
        Clock::time_point last_send = Clock::now();
        Clock::time_point last_check = last_send;
        for (;;) {
            if (shared_.session_code.load(std::memory_order_acquire) != pass_code)
                return SessionEnd::withdrawn;
            if (stopping()) return SessionEnd::shut_down;
            if (Clock::now() - last_check >= BRIDGE_TIMINGS.input_check_interval) {
                if (std::optional<SessionEnd> end = check_input(ws, input)) return *end;
                last_check = Clock::now();
            }
            const std::size_t ready = consumer_.available();
            if (ready == 0 && Clock::now() - last_send < BRIDGE_TIMINGS.keep_alive_interval) {
                std::this_thread::sleep_for(BRIDGE_TIMINGS.empty_ring_sleep);
                continue;
            }
            if (std::optional<SessionEnd> end = send(ws, std::min(ready, MAX_FRAMES_PER_MESSAGE)))
                return *end;
            last_send = Clock::now();
        }
    }

    // One frame from the browser, if one has begun to arrive: std::nullopt while the session
    // goes on. A close frame stays in `last_frame_` for the reply.
    std::optional<SessionEnd> check_input(WebSocket& ws, BrowserInput& input) {
        switch (input.check()) {
            case DeadlineSocket::Input::none:
                return std::nullopt;
            case DeadlineSocket::Input::ended:
                return SessionEnd::peer_gone;
            case DeadlineSocket::Input::waiting:
                break;
        }
        DeadlineSocket& socket = ws.next_layer();
        socket.set_deadline(Clock::now() + BRIDGE_TIMINGS.socket_timeout);
        last_frame_ = input.read_frame();
        switch (last_frame_.kind) {
            case BrowserFrame::Kind::pong:
                return std::nullopt;
            case BrowserFrame::Kind::ping: {
                const auto* payload = reinterpret_cast<const char*>(last_frame_.payload.data());
                socket.set_deadline(Clock::now() + BRIDGE_TIMINGS.socket_timeout);
                boost::beast::error_code ec;
                ws.pong(websocket::ping_data(payload, last_frame_.payload_size), ec);
                if (ec) return write_failure(ec);
                return std::nullopt;
            }
            case BrowserFrame::Kind::close:
                return SessionEnd::peer_closed;
            case BrowserFrame::Kind::refused:
                return SessionEnd::protocol_violation;
            case BrowserFrame::Kind::lost:
                break;
        }
        return SessionEnd::peer_error;
    }

    // Pops `count` frames (no more than `available` just reported, so every pop succeeds) and
    // writes them as one binary message, whole, before returning: the session's end when that
    // failed.
    std::optional<SessionEnd> send(WebSocket& ws, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) batch_[i] = *consumer_.pop();
        const AudioMessage message = encode_audio_message(
            shared_.sample_rate.load(std::memory_order_acquire), {batch_.data(), count});
        ws.next_layer().set_deadline(Clock::now() + BRIDGE_TIMINGS.socket_timeout);
        boost::beast::error_code ec;
        ws.write(boost::asio::buffer(message.bytes().data(), message.bytes().size()), ec);
        if (ec) return write_failure(ec);
        return std::nullopt;
    }

    void end_connection(WebSocket& ws, SessionEnd end, std::uint32_t pass_code) {
        shared_.connected.store(false, std::memory_order_release);
        // Only this connection's code is cleared: a code the editor wrote since then stays.
        std::uint32_t expected = pass_code;
        shared_.session_code.compare_exchange_strong(expected, 0, std::memory_order_acq_rel,
                                                     std::memory_order_acquire);
        const std::optional<websocket::close_reason> close =
            closing_frame(end, end == SessionEnd::peer_closed ? last_frame_.payload_bytes()
                                                              : std::span<const std::uint8_t>());
        // Beast's close waits for the browser's close in reply; with reads stopped it only writes
        // the frame.
        DeadlineSocket& socket = ws.next_layer();
        socket.stop_reading();
        socket.set_deadline(Clock::now() + BRIDGE_TIMINGS.socket_timeout);
        boost::beast::error_code ignored;
        if (close && ws.is_open()) ws.close(*close, ignored);
    }  // the socket closes with `ws`, at once

    BridgeShared& shared_;
    FrameConsumer& consumer_;
    UniqueSocket listener_;
    boost::asio::io_context io_;  // never run: Beast's streams want an executor
    std::array<StereoFrame, MAX_FRAMES_PER_MESSAGE> batch_{};
    BrowserFrame last_frame_;  // the latest frame read from the browser: its close, at the end
};

}  // namespace

void BridgeService::run(std::shared_ptr<BridgeShared> shared, FrameConsumer consumer) {
    // The socket library is held by each bridge thread and let go after its last socket is closed
    // (the bridge goes first), never at the module's loading or unloading.
    const socket_calls::SocketLibrary library;
    Bridge bridge(*shared, consumer);
    bridge.run();
}

}  // namespace pelora
