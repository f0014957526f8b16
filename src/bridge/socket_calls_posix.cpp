// The socket calls on POSIX systems (Linux, macOS).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "bridge/socket_calls.hpp"

namespace pelora::socket_calls {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // a vanished peer is an error, not SIGPIPE for the host
#else
constexpr int SEND_FLAGS = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

bool would_block(int error) noexcept {
    // POSIX allows the two to be one value or two, so both are tested.
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Set on each socket explicitly where the socket is not made with them: macOS has no
// SOCK_CLOEXEC or SOCK_NONBLOCK, and there an accepted socket inherits the listener's O_NONBLOCK
// while on Linux it does not.
bool set_non_blocking(Socket socket) noexcept {
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

[[maybe_unused]] bool set_close_on_exec(Socket socket) noexcept {
    const int flags = ::fcntl(socket, F_GETFD);
    return flags >= 0 && ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool set_option(Socket socket, int level, int name, int value) noexcept {
    // Fits options whose value is an int, as those set in this file are.
    return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

Socket new_stream_socket() noexcept {
#ifdef SOCK_CLOEXEC
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // no window for a fork to inherit it
#else
    const Socket socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // Closed here on failure, since the caller gets only NO_SOCKET and could not close it.
    if (socket >= 0 && !set_close_on_exec(socket)) {
        ::close(socket);
        return NO_SOCKET;
    }
    return socket;
#endif
}

// A signal-free socket, where the platform marks that on the socket rather than on each send.
bool set_no_sigpipe([[maybe_unused]] Socket socket) noexcept {
#ifdef SO_NOSIGPIPE
    return set_option(socket, SOL_SOCKET, SO_NOSIGPIPE, 1);
#else
    // Nothing to set counts as success, so that the chain of checks in accept_pending goes on.
    return true;
#endif
}

using IoVectors = std::array<iovec, MAX_SLICES>;

int to_iovecs(const IoSlice* slices, int count, IoVectors& io) noexcept {
    // Slices past MAX_SLICES are left out: of 20, the first 16 take part, and the byte count of
    // the transfer covers just those.
    const int used = count < MAX_SLICES ? count : MAX_SLICES;
    for (int i = 0; i < used; ++i)
        io[static_cast<std::size_t>(i)] = iovec{slices[i].data, slices[i].size};
    return used;
}

Transfer failed(int error) noexcept {
    return would_block(error) ? Transfer{Outcome::would_block, 0, 0}
                              : Transfer{Outcome::failed, 0, error};
}

}  // namespace

SocketLibrary::SocketLibrary() noexcept = default;
SocketLibrary::~SocketLibrary() = default;

UniqueSocket::~UniqueSocket() {
    // A moved-from or released owner holds NO_SOCKET, which close_socket ignores.
    close_socket(socket_);
}

void close_socket(Socket socket) noexcept {
    if (socket >= 0) ::close(socket);
}

Listener listen_on_loopback(std::uint16_t port, int backlog) noexcept {
    const Socket socket = new_stream_socket();
    if (socket < 0) return {ListenResult::bind_failed, NO_SOCKET};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Address reuse has to be on before bind to have an effect on it. A failure of any of the
    // three steps is reported as bind_failed.
    if (!set_option(socket, SOL_SOCKET, SO_REUSEADDR, 1) ||
        ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, backlog) != 0) {
        ::close(socket);
        return {ListenResult::bind_failed, NO_SOCKET};
    }
    if (!set_non_blocking(socket)) {
        ::close(socket);
        return {ListenResult::mode_failed, NO_SOCKET};
    }
    return {ListenResult::listening, socket};
}

Socket accept_pending(Socket listener, int send_buffer) noexcept {
#if defined(__linux__)
    // Both modes in the accept itself: a crowd of connections is accepted and dropped as fast as
    // it comes, and every call spared per connection lets a browser's queued one in sooner.
    const Socket socket = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const bool modes_set = true;
#else
    const Socket socket = ::accept(listener, nullptr, nullptr);
    const bool modes_set = socket < 0 || (set_non_blocking(socket) && set_close_on_exec(socket));
#endif
    if (socket < 0) return NO_SOCKET;  // none pending, or a failure: either way, the next pass
    const bool ready = modes_set && set_no_sigpipe(socket) &&
                       (send_buffer <= 0 || set_option(socket, SOL_SOCKET, SO_SNDBUF, send_buffer));
    if (!ready) {
        ::close(socket);
        return NO_SOCKET;
    }
    static_cast<void>(set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1));
    return socket;
}

Transfer receive_now(Socket socket, const IoSlice* slices, int count) noexcept {
    // Left uninitialised: the system call is given `used` and reads no entry beyond it.
    IoVectors io;
    const int used = to_iovecs(slices, count, io);
    for (;;) {
        const ssize_t n = ::readv(socket, io.data(), used);
        if (n > 0) return {Outcome::done, static_cast<std::size_t>(n), 0};
        // A read into no space also returns 0 and would pass for the end of the stream, so callers
        // must offer room for at least one byte.
        if (n == 0) return {Outcome::ended, 0, 0};
        if (errno != EINTR) return failed(errno);
    }
}

Transfer send_now(Socket socket, const IoSlice* slices, int count) noexcept {
    IoVectors io;
    msghdr message{};
    message.msg_iov = io.data();
    // Fills the array that msg_iov already points to. The cast is there because the type of
    // msg_iovlen differs between platforms.
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(to_iovecs(slices, count, io));
    for (;;) {
        const ssize_t n = ::sendmsg(socket, &message, SEND_FLAGS);
        // May be fewer bytes than the slices hold when the send buffer is nearly full; sending the
        // rest is up to the caller.
        if (n >= 0) return {Outcome::done, static_cast<std::size_t>(n), 0};
        if (errno != EINTR) return failed(errno);
    }
}

Input peek_now(Socket socket) noexcept {
    char byte = 0;
    for (;;) {
        // MSG_PEEK leaves the byte in place for the next real read, and MSG_DONTWAIT keeps this
        // call from waiting whatever the socket's mode.
        const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return Input::waiting;
        if (n == 0) return Input::ended;
        if (errno == EINTR) continue;
        return would_block(errno) ? Input::none : Input::ended;
    }
}

Wait wait_until_ready(Socket socket, Direction direction, std::chrono::milliseconds limit,
                      int& error) noexcept {
    pollfd entry{socket, static_cast<short>(direction == Direction::write ? POLLOUT : POLLIN), 0};
    // poll takes a negative timeout as no limit at all, so `limit` must not be below zero.
    const int ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    if (ready > 0) return Wait::ready;
    // An interrupted wait is reported as timed_out even if `limit` has not passed, so timed_out
    // alone does not prove that a deadline was reached.
    if (ready == 0 || errno == EINTR) return Wait::timed_out;  // the caller looks at its clock
    error = errno;
    return Wait::failed;
}

bool wait_until_any_readable(std::span<const Socket> sockets,
                             std::chrono::milliseconds limit) noexcept {
    std::array<pollfd, MAX_WAITED> entries{};
    nfds_t count = 0;
    for (const Socket socket : sockets) {
        // Sockets past the 72nd usable one are not watched. PendingConnections::wait stays below
        // that, with at most 64 waiting connections and one listener.
        if (count == entries.size()) break;
        if (socket != NO_SOCKET) entries[count++] = pollfd{socket, POLLIN, 0};
    }
    // With no entries this simply sleeps for `limit`. A timeout, an interruption and an error all
    // give false.
    return ::poll(entries.data(), count, static_cast<int>(limit.count())) > 0;
}

}  // namespace pelora::socket_calls
