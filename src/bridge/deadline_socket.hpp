// The byte stream under the bridge's WebSocket: one accepted TCP socket whose every read and write
// ends by a deadline.
//
// The connection must not be able to hold the bridge thread, and with it the host's release of
// the instance: a browser that stops reading, or trickles its request, gets an error after the
// time the bridge allows, not whenever the kernel gives up. Socket timeouts alone do not do this
// (a blocking Asio operation polls again after each one), so the socket stays non-blocking and
// each read or write waits in poll() for at most what is left of the current deadline, in slices
// short enough to notice the instance's `shutdown` and give up at once.
//
// It models Beast's SyncReadStream and SyncWriteStream (error_code overloads only: the throwing
// ones are declared for the concept check and never defined). Its executor belongs to an
// io_context that never runs; Beast only needs one to exist.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>

#include "bridge/socket_calls.hpp"

namespace pelora {

class DeadlineSocket {
  public:
    using Clock = std::chrono::steady_clock;
    using executor_type = boost::asio::io_context::executor_type;

    /// [bridge-thread] Takes ownership of the connected non-blocking socket `socket`; `stop`
    /// aborts any wait.
    DeadlineSocket(socket_calls::Socket socket, executor_type executor,
                   const std::atomic<bool>& stop) noexcept;
    /// Closes the socket at once, without waiting for the peer.
    ~DeadlineSocket();
    DeadlineSocket(const DeadlineSocket&) = delete;
    DeadlineSocket& operator=(const DeadlineSocket&) = delete;

    /// Reads and writes from now on fail with beast::error::timeout once `deadline` has passed.
    void set_deadline(Clock::time_point deadline) noexcept { deadline_ = deadline; }

    /// From now on every read fails at once with end of stream (see end_of_connection).
    void stop_reading() noexcept { reading_ = false; }

    /// While `discard` is set, writes succeed without reaching the socket: the bridge sends its
    /// own 101 in place of Beast's (opening_handshake.cpp says why).
    void discard_writes(bool discard) noexcept { discarding_ = discard; }

    /// Whether the peer has sent anything, without consuming it and without waiting.
    [[nodiscard]] socket_calls::Input peek_input() const noexcept {
        return socket_calls::peek_now(socket_);
    }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& ec) {
        IoVectors io;
        const int count = gather(buffers, io);
        return count == 0
                   ? (ec = {}, 0)
                   : transfer_until_deadline(socket_calls::Direction::read, io.data(), count, ec);
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::beast::error_code& ec) {
        if (discarding_) return (ec = {}, boost::asio::buffer_size(buffers));
        IoVectors io;
        const int count = gather(buffers, io);
        return count == 0
                   ? (ec = {}, 0)
                   : transfer_until_deadline(socket_calls::Direction::write, io.data(), count, ec);
    }
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers);  // never defined
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers);  // never defined

    [[nodiscard]] executor_type get_executor() const noexcept { return executor_; }
    [[nodiscard]] socket_calls::Socket native_handle() const noexcept { return socket_; }

    // ------------------------------------------------------------------------------------------
  private:
    using IoVectors = std::array<socket_calls::IoSlice, socket_calls::MAX_SLICES>;

    // The first MAX_SLICES non-empty buffers; a short write or read is the stream's right.
    template <class Buffers>
    static int gather(const Buffers& buffers, IoVectors& io) noexcept {
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < io.size(); ++it) {
            const auto buffer = *it;
            if (buffer.size() == 0) continue;
            // One slice type serves reads and writes; writes never store through it.
            io[count++] = socket_calls::IoSlice{
                const_cast<void*>(static_cast<const void*>(buffer.data())), buffer.size()};
        }
        return static_cast<int>(count);
    }

    // One gathered read or write, waiting for the socket between attempts until the deadline.
    std::size_t transfer_until_deadline(socket_calls::Direction direction,
                                        const socket_calls::IoSlice* io, int count,
                                        boost::beast::error_code& ec) noexcept;
    // Waits until the socket is ready for `direction`; false with `ec` set at the deadline or
    // stop.
    bool wait_for(socket_calls::Direction direction, boost::beast::error_code& ec) const noexcept;

    socket_calls::Socket socket_;
    executor_type executor_;
    const std::atomic<bool>& stop_;
    Clock::time_point deadline_ = Clock::time_point::max();
    bool reading_ = true;
    bool discarding_ = false;
};

/// The close handshake of Beast's stream calls this after its close frame; the bridge closes the
/// socket itself, at once, so there is nothing to do here.
inline void teardown(boost::beast::role_type, DeadlineSocket&,
                     boost::beast::error_code& ec) noexcept {
    ec = {};
}

}  // namespace pelora
