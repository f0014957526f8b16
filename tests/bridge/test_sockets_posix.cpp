/*
 * Provides the loopback test sockets through POSIX calls: a client connection, a listener, and a
 * connected pair made by joining the two through accept. Sockets block while they connect and are
 * switched to non-blocking afterwards; the listener stays blocking, so accept can wait for its
 * connection. Ownership passes to the caller on success.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_sockets.hpp"

namespace pelora::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The current flags are read first, so that O_NONBLOCK is added to them and does not replace them.
void set_non_blocking(Socket socket) {
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}

}  // namespace

std::optional<Socket> connect_loopback(std::uint16_t port, int receive_buffer) {
    const Socket socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return std::nullopt;
    // Zero leaves the system's default size. Any other size must be set before the handshake,
    // where the window scale is agreed.
    if (receive_buffer > 0)
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    const sockaddr_in address = loopback(port);
    // On loopback a connect is answered at once: accepted into the queue, or refused.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return std::nullopt;
    }
    set_non_blocking(socket);
    return socket;
}

Socket hold_port(std::uint16_t port, bool reuse_address) {
    const Socket socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return NO_SOCKET;
    const int on = 1;
    // Without the option, a port with connections still in TIME_WAIT can refuse the bind.
    if (reuse_address) ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, 1) != 0) {
        ::close(socket);
        return NO_SOCKET;
    }
    return socket;
}

std::optional<std::pair<Socket, Socket>> connected_pair() {
    // Port 0 asks the system for a free port; getsockname then tells which one it chose.
    const Socket listener = hold_port(0, false);
    if (listener == NO_SOCKET) return std::nullopt;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::optional<Socket> one = connect_loopback(ntohs(address.sin_port));
    const Socket other = one ? ::accept(listener, nullptr, nullptr) : NO_SOCKET;
    ::close(listener);
    if (other < 0) {
        if (one) ::close(*one);
        return std::nullopt;
    }
    // connect_loopback has already done this for the first end; an accepted socket needs it set
    // separately.
    set_non_blocking(other);
    return std::pair{*one, other};
}

void shut_down(Socket socket, bool both_ways) {
    ::shutdown(socket, both_ways ? SHUT_RDWR : SHUT_WR);
}

void reset_on_close(Socket socket) {
    // With a linger time of zero, close drops the connection at once with an RST, without the
    // usual FIN.
    const linger abort_on_close{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
                 sizeof abort_on_close);
}

}  // namespace pelora::test
