// Connections the bridge has accepted and not yet answered, each waiting for its upgrade request.
//
// They wait together, not one after another: a client that connects and says nothing holds only
// its own place, for its own handshake deadline from its acceptance, never the bridge. So a
// browser that sends its whole request at once is answered as soon as the request is in, however
// many silent or trickling clients are connected beside it. Their number is bounded: beyond
// MAX_PENDING one is dropped, so that no client can grow the set. Which one depends on what each
// has sent, read as it is accepted: the oldest of those that have sent nothing goes first, then
// the oldest of those whose request is incomplete; a connection that has sent less than all the
// waiting ones is closed itself instead. So a request that has arrived is never dropped for a
// connection that has sent nothing, however fast silent ones come.
//
// A request is answered once its header is complete (the blank line is in) or its bytes reach
// the request limit; its bytes are all read without waiting by then, so answering never blocks
// the bridge for longer than writing the answer. Requests are answered for one code, the one the
// bridge's pass or session began with; once the editor has written another, a complete request
// waits unanswered for the bridge's next pass, which answers it for the new code (a browser that
// read the new code off the screen is never refused for the old one). Each wrong code is counted
// against the code before the next request is answered, so a code withdrawn for its wrong codes
// is compared with no further request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "bridge/opening_handshake.hpp"
#include "bridge/socket_calls.hpp"
#include "bridge/wrong_code_limit.hpp"

namespace pelora {

/// The most connections waiting for their requests at once.
inline constexpr std::size_t MAX_PENDING = 64;

/// An admitted browser: its WebSocket, past the 101, and the bytes that came after its request.
struct AdmittedBrowser {
    std::unique_ptr<BridgeWebSocket> ws;
    boost::beast::flat_buffer early_bytes;
};

class PendingConnections {
  public:
    using Clock = std::chrono::steady_clock;

    /// [bridge-thread] `stop` aborts the waits of the sockets handed out from here;
    /// `session_code` is the editor's code, read before each answer and withdrawn (set to 0)
    /// once it has taken MAX_WRONG_CODES wrong codes.
    PendingConnections(boost::asio::io_context::executor_type executor,
                       const std::atomic<bool>& stop, std::atomic<std::uint32_t>& session_code,
                       std::chrono::milliseconds handshake_deadline, int send_buffer) noexcept;

    /// Accepts every connection pending on `listener` (a bounded number per call), each with
    /// its own deadline from now, and reads what each has sent; beyond MAX_PENDING the one that
    /// has sent the least is dropped (the oldest of them), the newcomer itself when it has sent
    /// less than every waiting one. True when it took a connection.
    bool accept_all(socket_calls::Socket listener);

    /// How the complete requests of one call are answered: for admission, or all refused because
    /// a browser is on air.
    enum class Answering : bool { admit_first, refuse_all };

    /// Reads what has arrived on every waiting connection, drops those that ended or whose
    /// deadline passed with their request incomplete, and answers each complete request, oldest
    /// first, while the session code is still `code`. Admitting, the first admitted comes back
    /// (the rest wait for the next call); refusing, each gets the 403, or is dropped if it is no
    /// WebSocket request.
    std::optional<AdmittedBrowser> answer_complete(std::uint32_t code, Answering answering);

    /// Whether the session code is still `code`: the requests are answered for it.
    [[nodiscard]] bool code_is(std::uint32_t code) const noexcept {
        return session_code_.load(std::memory_order_acquire) == code;
    }

    /// Waits until `until`, the earliest deadline of a waiting connection, or input on one of
    /// them or on `listener` (NO_SOCKET: none), whichever comes first.
    void wait(Clock::time_point until, socket_calls::Socket listener) const noexcept;

    void clear() noexcept { waiting_.clear(); }
    [[nodiscard]] bool empty() const noexcept { return waiting_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return waiting_.size(); }

    // ------------------------------------------------------------------------------------------
  private:
    struct Waiting {
        socket_calls::UniqueSocket socket;
        Clock::time_point deadline;
        boost::beast::flat_buffer bytes{MAX_REQUEST_SIZE};
        bool complete = false;  // `bytes` hold a whole header, or as much as is read of one
    };
    enum class Progress { incomplete, complete, gone };
    static Progress read_available(Waiting& connection);
    // How much of its request a connection has sent: the least goes first when room is needed.
    enum class Standing { silent, partial, complete };
    static Standing standing(const Waiting& connection);
    // Drops a waiting connection for `newcomer` (the set is full): false when the newcomer has
    // sent less than all of them and is the one to go.
    bool make_room_for(const Waiting& newcomer);
    // Answers one complete request (for `code`, or refused when there is none); the browser when
    // it was admitted.
    std::optional<AdmittedBrowser> answer(Waiting& connection, std::optional<std::uint32_t> code);

    boost::asio::io_context::executor_type executor_;
    const std::atomic<bool>& stop_;
    const std::atomic<std::uint32_t>& session_code_;
    WrongCodeLimit wrong_codes_;
    std::chrono::milliseconds handshake_deadline_;
    int send_buffer_;
    std::deque<Waiting> waiting_;  // oldest first
};

}  // namespace pelora
