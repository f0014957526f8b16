// The bridge thread's two loops: a pass every BRIDGE_TIMINGS.pass_interval while no browser is
// served, and the streaming loop while one is. The listener is a plain socket (socket_calls); the
// connections accepted from it wait for their requests together (PendingConnections), and an
// admitted one becomes a Beast WebSocket over a DeadlineSocket, so that no read or write outlasts
// its deadline.
//
// Every pass accepts what is pending and answers every request that is complete; between passes
// the bridge waits for the rest of them, and for new connections, instead of sleeping. While a
// browser is on air, the streaming loop answers further requests in the same way, each with the 403
// (one browser at a time), so that nobody waits unanswered behind a session.
//
// The accepted socket stays non-blocking: "blocking with BRIDGE_TIMINGS.socket_timeout" is what
// DeadlineSocket makes of it, and the input check is a non-waiting peek, so no mode switch is
// needed.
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
#include "bridge/pending_connections.hpp"
#include "bridge/session_end.hpp"
#include "bridge/socket_calls.hpp"

namespace pelora {
namespace {

namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

// Room in the listen queue for a crowd of connections, so that a browser's connection still
// finds a place beside them: while the queue is full the system drops new connections' SYNs,
// and the browser's connect waits a second or more for its retry. The bridge takes what is
// queued as fast as it comes and keeps no more than MAX_PENDING of it, so a crowd that fills
// this queue is held by the system, not by the bridge. Each system caps it at its own limit
// (Linux: net.core.somaxconn, 4096 by default; macOS: kern.ipc.somaxconn, 128 by default).
constexpr int LISTEN_BACKLOG = 4096;

using WebSocket = BridgeWebSocket;

using socket_calls::UniqueSocket;

// How a failed write ended the session.
SessionEnd write_failure(const boost::beast::error_code& ec) noexcept {
    return ec == boost::beast::error::timeout ? SessionEnd::stalled : SessionEnd::send_failed;
}

// The bridge thread's state between passes: its sockets, the ring's consumer and the streaming
// loop. BridgeService::run drives the passes.
class Bridge {
  public:
    Bridge(BridgeShared& shared, FrameConsumer& consumer) noexcept
        : shared_(shared),
          consumer_(consumer),
          pending_(io_.get_executor(), shared.shutdown, shared.session_code,
                   BRIDGE_TIMINGS.handshake_deadline, BRIDGE_SEND_BUFFER) {}

    [[nodiscard]] bool stopping() const noexcept {
        return shared_.shutdown.load(std::memory_order_acquire);
    }

    void pass(std::uint32_t pass_code) {
        if (pass_code == 0) {
            pending_.clear();
            listener_ = UniqueSocket();
            return;
        }
        if (!listener_ && !listen()) return;
        pending_.accept_all(listener_.get());
        serve_ready(pass_code);
    }

    // The pass's sleep: spent waiting for the requests of pending connections, if there are
    // any, answering each as it completes, and accepting each new connection as it comes (a
    // crowd of them is let in as fast as it connects, not a bounded number a pass, so that the
    // listen queue it fills never holds a browser's connection for long). Returns early after a
    // session, and when the editor has written another code (the next pass answers for that
    // one).
    void wait_for_next_pass(std::uint32_t pass_code, Clock::time_point next_pass) {
        // After a look that took no connection, the next wait leaves the listener out: one whose
        // accept fails (no descriptor left) stays readable and would make this loop spin.
        bool accepting = true;
        while (!pending_.empty() && !stopping() && Clock::now() < next_pass) {
            if (!pending_.code_is(pass_code)) return;
            pending_.wait(next_pass, accepting ? listener_.get() : socket_calls::NO_SOCKET);
            accepting = pending_.accept_all(listener_.get());
            if (serve_ready(pass_code)) return;
        }
        if (pending_.empty()) std::this_thread::sleep_until(next_pass);
    }

  private:
    // Answers every complete request; streams to the first admitted browser until its session
    // ends: true when there was one.
    bool serve_ready(std::uint32_t pass_code) {
        std::optional<AdmittedBrowser> browser =
            pending_.answer_complete(pass_code, PendingConnections::Answering::admit_first);
        if (!browser) return false;
        serve(*browser, pass_code);
        return true;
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

    // An admitted browser, from its 101 to the end of its session.
    void serve(AdmittedBrowser& browser, std::uint32_t pass_code) {
        WebSocket& ws = *browser.ws;
        BrowserInput input(ws.next_layer(), browser.early_bytes.data());
        while (consumer_.pop()) {
        }  // frames of an earlier connection are never sent
        shared_.connected.store(true, std::memory_order_release);
        const SessionEnd end = stream_to(ws, input, pass_code);
        end_connection(ws, end, pass_code);
    }

    // Further connections while a browser is on air: accepted, and each answered as soon as its
    // request is complete (never admitted), as long as the session's code stands.
    void answer_others(std::uint32_t pass_code) {
        pending_.accept_all(listener_.get());
        pending_.answer_complete(pass_code, PendingConnections::Answering::refuse_all);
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
                shared_.passes.fetch_add(1, std::memory_order_release);
                if (std::optional<SessionEnd> end = check_input(ws, input)) return *end;
                answer_others(pass_code);
                last_check = Clock::now();
            }
            const std::size_t ready = consumer_.available();
            if (ready == 0 && Clock::now() - last_send < BRIDGE_TIMINGS.keep_alive_interval) {
                // The empty ring's sleep, cut short by a connection or a request to answer.
                pending_.wait(Clock::now() + BRIDGE_TIMINGS.empty_ring_sleep, listener_.get());
                answer_others(pass_code);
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
            case socket_calls::Input::none:
                return std::nullopt;
            case socket_calls::Input::ended:
                return SessionEnd::peer_gone;
            case socket_calls::Input::waiting:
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

    // The socket library is held by each bridge thread and let go after its last socket is
    // closed (it is the first member, so it goes last), never at the module's loading or
    // unloading.
    const socket_calls::SocketLibrary library_;
    BridgeShared& shared_;
    FrameConsumer& consumer_;
    boost::asio::io_context io_;  // never run: Beast's streams want an executor
    UniqueSocket listener_;
    PendingConnections pending_;  // closed before the listener
    std::array<StereoFrame, MAX_FRAMES_PER_MESSAGE> batch_{};
    BrowserFrame last_frame_;  // the latest frame read from the browser: its close, at the end
};

}  // namespace

void BridgeService::run(std::shared_ptr<BridgeShared> shared, FrameConsumer consumer) {
    Bridge bridge(*shared, consumer);
    std::this_thread::sleep_for(BRIDGE_TIMINGS.pass_interval);
    while (!bridge.stopping()) {
        shared->passes.fetch_add(1, std::memory_order_release);
        const std::uint32_t pass_code = shared->session_code.load(std::memory_order_acquire);
        bridge.pass(pass_code);
        bridge.wait_for_next_pass(pass_code, Clock::now() + BRIDGE_TIMINGS.pass_interval);
    }
}

}  // namespace pelora
