#include "bridge/pending_connections.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace pelora {
namespace {

// Accepts per call, so that a flood of connections cannot hold the bridge in one pass.
constexpr int MOST_ACCEPTS_PER_CALL = 256;
// The most bytes read from one connection in one call.
constexpr std::size_t READ_SLICE = 1024;

bool header_complete(const boost::beast::flat_buffer& bytes) {
    const std::string_view text(static_cast<const char*>(bytes.data().data()), bytes.size());
    return text.find("\r\n\r\n") != std::string_view::npos || bytes.size() == bytes.max_size();
}

}  // namespace

PendingConnections::PendingConnections(boost::asio::io_context::executor_type executor,
                                       const std::atomic<bool>& stop,
                                       std::atomic<std::uint32_t>& session_code,
                                       std::chrono::milliseconds handshake_deadline,
                                       int send_buffer) noexcept
    : executor_(executor),
      stop_(stop),
      session_code_(session_code),
      wrong_codes_(session_code),
      handshake_deadline_(handshake_deadline),
      send_buffer_(send_buffer) {}

bool PendingConnections::accept_all(socket_calls::Socket listener) {
    for (int i = 0; i < MOST_ACCEPTS_PER_CALL; ++i) {
        socket_calls::UniqueSocket socket(socket_calls::accept_pending(listener, send_buffer_));
        if (!socket) return i > 0;
        Waiting connection{std::move(socket), Clock::now() + handshake_deadline_};
        // Read at once: behind a full listen queue, a browser's request has arrived before its
        // connection is accepted, and what has arrived decides who keeps a place.
        if (read_available(connection) == Progress::gone) continue;  // closed at once
        if (waiting_.size() == MAX_PENDING && !make_room_for(connection)) continue;
        waiting_.push_back(std::move(connection));
    }
    return true;
}

bool PendingConnections::make_room_for(const Waiting& newcomer) {
    for (;;) {
        // The oldest of those that have sent the least (the deque is oldest first).
        const auto victim = std::min_element(
            waiting_.begin(), waiting_.end(),
            [](const Waiting& a, const Waiting& b) { return standing(a) < standing(b); });
        // What it has sent since it was last read counts too.
        const Standing before = standing(*victim);
        if (read_available(*victim) == Progress::gone) {
            waiting_.erase(victim);  // it left: its place is free
            return true;
        }
        if (standing(*victim) != before) continue;  // it has sent more: look again
        if (standing(newcomer) < before) return false;
        waiting_.erase(victim);
        return true;
    }
}

PendingConnections::Standing PendingConnections::standing(const Waiting& connection) {
    if (connection.complete) return Standing::complete;
    return connection.bytes.size() == 0 ? Standing::silent : Standing::partial;
}

std::optional<AdmittedBrowser> PendingConnections::answer_complete(std::uint32_t code,
                                                                   Answering answering) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const Progress progress = read_available(*it);
        if (progress == Progress::complete) {
            // Read after the request's bytes: a request for a code written since then is seen
            // here as the code it is, and left for the next pass.
            if (!code_is(code)) return std::nullopt;
            Waiting connection = std::move(*it);
            it = waiting_.erase(it);
            const std::optional<std::uint32_t> admit_for = answering == Answering::admit_first
                                                               ? std::optional<std::uint32_t>(code)
                                                               : std::nullopt;
            if (std::optional<AdmittedBrowser> admitted = answer(connection, admit_for))
                return admitted;
        } else if (progress == Progress::gone || Clock::now() >= it->deadline) {
            it = waiting_.erase(it);  // closed at once
        } else {
            ++it;
        }
    }
    return std::nullopt;
}

void PendingConnections::wait(Clock::time_point until,
                              socket_calls::Socket listener) const noexcept {
    if (!waiting_.empty()) until = std::min(until, waiting_.front().deadline);
    const auto now = Clock::now();
    if (until <= now) return;
    // Rounded up, so that a wait never ends a little before a deadline and spins.
    const auto limit = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    std::array<socket_calls::Socket, socket_calls::MAX_WAITED> sockets{};
    std::size_t count = 0;
    sockets[count++] = listener;
    for (const Waiting& connection : waiting_) sockets[count++] = connection.socket.get();
    static_cast<void>(socket_calls::wait_until_any_readable({sockets.data(), count}, limit));
}

PendingConnections::Progress PendingConnections::read_available(Waiting& connection) {
    boost::beast::flat_buffer& bytes = connection.bytes;
    if (connection.complete) return Progress::complete;  // left unanswered by an earlier call
    for (;;) {
        const std::size_t room = std::min(READ_SLICE, bytes.max_size() - bytes.size());
        const auto buffer = bytes.prepare(room);
        const socket_calls::IoSlice slice{buffer.data(), buffer.size()};
        const socket_calls::Transfer transfer =
            socket_calls::receive_now(connection.socket.get(), &slice, 1);
        switch (transfer.outcome) {
            case socket_calls::Outcome::done:
                bytes.commit(transfer.bytes);
                connection.complete = header_complete(bytes);
                if (connection.complete) return Progress::complete;
                break;
            case socket_calls::Outcome::would_block:
                return Progress::incomplete;
            case socket_calls::Outcome::ended:
            case socket_calls::Outcome::failed:
                return Progress::gone;
        }
    }
}

std::optional<AdmittedBrowser> PendingConnections::answer(Waiting& connection,
                                                          std::optional<std::uint32_t> code) {
    auto ws = std::make_unique<BridgeWebSocket>(connection.socket.release(), executor_, stop_);
    // Whatever the request still lacks has not arrived in time: the handshake's reads take what
    // is there and wait for nothing more.
    ws->next_layer().set_deadline(Clock::now());
    const Handshake result = run_opening_handshake(*ws, connection.bytes, code);
    if (result == Handshake::wrong_code) static_cast<void>(wrong_codes_.count_wrong_code(*code));
    if (result != Handshake::admitted || !code) return std::nullopt;  // closed with `ws`
    return AdmittedBrowser{std::move(ws), std::move(connection.bytes)};
}

}  // namespace pelora
