/*
 * Provides the loopback test sockets through Winsock, which a namespace-scope object starts before
 * any test runs. A pair comes from a temporary listener: the client end connects to the port the
 * system assigned, accept returns the other end, and the listener is closed. The two ends are
 * blocking until connected and non-blocking when handed to the caller, who must close them.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "test_sockets.hpp"

namespace pelora::test {
namespace {

// The tests' own sockets need Winsock started, bridge thread or not: for the whole program.
const socket_calls::SocketLibrary test_program_sockets;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return address;
}

void set_non_blocking(Socket socket) {
    // FIONBIO reads its argument as a switch: non-zero turns non-blocking mode on.
    u_long on = 1;
    ::ioctlsocket(socket, static_cast<long>(FIONBIO), &on);
}

}  // namespace

std::optional<Socket> connect_loopback(std::uint16_t port, int receive_buffer) {
    const Socket socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // A Winsock socket handle is unsigned, so failure is found by comparing with NO_SOCKET, not by
    // testing for a negative value.
    if (socket == NO_SOCKET) return std::nullopt;
    if (receive_buffer > 0)
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                     sizeof receive_buffer);
    const sockaddr_in address = loopback(port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(socket);
        return std::nullopt;
    }
    set_non_blocking(socket);
    return socket;
}

Socket hold_port(std::uint16_t port, bool reuse_address) {
    const Socket socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == NO_SOCKET) return NO_SOCKET;
    const BOOL on = TRUE;
    // On Windows this option can let the bind succeed on a port that another socket already holds,
    // which is broader than its effect on POSIX.
    if (reuse_address)
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                     sizeof on);
    const sockaddr_in address = loopback(port);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, 1) != 0) {
        ::closesocket(socket);
        return NO_SOCKET;
    }
    return socket;
}

std::optional<std::pair<Socket, Socket>> connected_pair() {
    const Socket listener = hold_port(0, false);
    if (listener == NO_SOCKET) return std::nullopt;
    sockaddr_in address{};
    // Passed in as the size of the buffer, and overwritten with the size of the address returned.
    int length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::optional<Socket> one = connect_loopback(::ntohs(address.sin_port));
    const Socket other = one ? ::accept(listener, nullptr, nullptr) : NO_SOCKET;
    ::closesocket(listener);
    // Reached when either the connect or the accept failed; the client end exists only in the
    // second case.
    if (other == NO_SOCKET) {
        if (one) ::closesocket(*one);
        return std::nullopt;
    }
    set_non_blocking(other);
    return std::pair{*one, other};
}

void shut_down(Socket socket, bool both_ways) {
    ::shutdown(socket, both_ways ? SD_BOTH : SD_SEND);
}

void reset_on_close(Socket socket) {
    // The fields are on/off and seconds: on with zero seconds makes closesocket abort the
    // connection.
    const linger abort_on_close{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
                 sizeof abort_on_close);
}

}  // namespace pelora::test
