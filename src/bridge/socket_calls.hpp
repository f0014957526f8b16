// Every system call the bridge makes on a socket, behind one small set of functions, so that a
// platform's socket interface is one source file (socket_calls_posix.cpp, socket_calls_winsock.cpp)
// and the bridge's loops, deadlines and WebSocket handling stay the same everywhere.
//
// All sockets handed out here are non-blocking, close on exec, raise no signal when the peer has
// gone, and are never inherited by a child process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace pelora::socket_calls {

/// The platform's socket handle: a descriptor, or Winsock's SOCKET (an unsigned handle whose
/// invalid value is INVALID_SOCKET, all bits set).
#if defined(_WIN32)
using Socket = std::uintptr_t;
inline constexpr Socket NO_SOCKET = ~Socket{0};
#else
using Socket = int;
inline constexpr Socket NO_SOCKET = -1;
#endif

/// [bridge-thread] The platform's socket library, in use for as long as this lives: Winsock is
/// started (WSAStartup) and stopped (WSACleanup) with it, counted per process; elsewhere there
/// is nothing to start. Where it cannot be started, every socket call fails (so the bridge
/// reports its port as busy).
class SocketLibrary {
  public:
    SocketLibrary() noexcept;
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
    [[nodiscard]] bool ready() const noexcept { return ready_; }

  private:
    bool ready_ = true;
};

/// [bridge-thread] Owns one socket and closes it, at once, when it goes.
class UniqueSocket {
  public:
    UniqueSocket() noexcept = default;
    explicit UniqueSocket(Socket socket) noexcept : socket_(socket) {}
    UniqueSocket(UniqueSocket&& other) noexcept
        : socket_(std::exchange(other.socket_, NO_SOCKET)) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        UniqueSocket gone(std::move(*this));
        socket_ = std::exchange(other.socket_, NO_SOCKET);
        return *this;
    }
    ~UniqueSocket();
    [[nodiscard]] Socket get() const noexcept { return socket_; }
    [[nodiscard]] Socket release() noexcept { return std::exchange(socket_, NO_SOCKET); }
    explicit operator bool() const noexcept { return socket_ != NO_SOCKET; }

  private:
    Socket socket_ = NO_SOCKET;
};

/// One buffer of a gathered read or write.
struct IoSlice {
    void* data;
    std::size_t size;
};
inline constexpr int MAX_SLICES = 16;

/// [bridge-thread] Closes `socket` at once, without waiting for the peer.
void close_socket(Socket socket) noexcept;

enum class ListenResult { listening, bind_failed, mode_failed };
struct Listener {
    ListenResult result;
    Socket socket;  // NO_SOCKET unless `listening`
};
/// [bridge-thread] A non-blocking listener on 127.0.0.1:`port`, address reuse on (so that a port
/// in TIME_WAIT is taken again). `mode_failed` when it was bound but could not be made
/// non-blocking.
[[nodiscard]] Listener listen_on_loopback(std::uint16_t port, int backlog) noexcept;

/// [bridge-thread] One pending connection of `listener`, without waiting, made non-blocking,
/// no-delay on (a failure there is ignored) and its send buffer at most `send_buffer` bytes
/// (0 leaves the system's size); NO_SOCKET when none is pending or any of it failed.
[[nodiscard]] Socket accept_pending(Socket listener, int send_buffer) noexcept;

enum class Outcome { done, would_block, ended, failed };
struct Transfer {
    Outcome outcome;
    std::size_t bytes;  // for `done`; a read of 0 bytes is `ended`
    int error;          // the system's error number, for `failed`
};
/// [bridge-thread] One read or one write without waiting (retried when a signal interrupts it).
[[nodiscard]] Transfer receive_now(Socket socket, const IoSlice* slices, int count) noexcept;
[[nodiscard]] Transfer send_now(Socket socket, const IoSlice* slices, int count) noexcept;

/// Whether the peer has sent anything: `none` yet, input `waiting`, or `ended` (end of stream or
/// a socket error). The one answer of every look at a socket's input, here and above.
enum class Input { none, waiting, ended };
/// [bridge-thread] Whether input waits, without consuming it.
[[nodiscard]] Input peek_now(Socket socket) noexcept;

/// Which way a socket is waited on or moves bytes.
enum class Direction { read, write };

enum class Wait { ready, timed_out, failed };
/// [bridge-thread] Waits up to `limit` until `socket` is ready for `direction`: `ready` also
/// when an error is pending (the next call reports it); `failed` sets `error`.
[[nodiscard]] Wait wait_until_ready(Socket socket, Direction direction,
                                    std::chrono::milliseconds limit, int& error) noexcept;

/// The most sockets one wait_until_any_readable looks at.
inline constexpr std::size_t MAX_WAITED = 72;
/// [bridge-thread] Waits up to `limit` until one of the first MAX_WAITED `sockets` is readable
/// (input, end of stream, a pending connection or an error; the next call reports which);
/// true when one is. NO_SOCKET entries are left out.
[[nodiscard]] bool wait_until_any_readable(std::span<const Socket> sockets,
                                           std::chrono::milliseconds limit) noexcept;

}  // namespace pelora::socket_calls
