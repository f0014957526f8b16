/*
 * Makes and ends the plain loopback TCP sockets that stand at the far end of the code under test,
 * with one body for POSIX and Winsock. connected_pair is built from the other helpers: hold_port
 * listens on a port the system picks, connect_loopback connects to it, and accept yields the
 * second end. Both ends become non-blocking only once they are connected. The caller owns each
 * socket it gets back, and the failure paths close what they had opened.
 */
#include "test_sockets.hpp"

// The platform part: headers, the socket library, how a socket is made and made non-blocking,
// and the names of a shutdown's directions. Everything below it is the same everywhere.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace pelora::test {
namespace {

#if defined(_WIN32)
// The tests' own sockets need Winsock started, bridge thread or not: for the whole program.
const socket_calls::SocketLibrary test_program_sockets;

using AddressLength = int;
using SocketOption = BOOL;
constexpr int SHUT_SENDING = SD_SEND;
constexpr int SHUT_BOTH = SD_BOTH;

Socket new_tcp_socket() {
    return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

void set_non_blocking(Socket socket) {
    u_long on = 1;
    ::ioctlsocket(socket, static_cast<long>(FIONBIO), &on);
}
#else
using AddressLength = socklen_t;
using SocketOption = int;
constexpr int SHUT_SENDING = SHUT_WR;
constexpr int SHUT_BOTH = SHUT_RDWR;

// SOCK_CLOEXEC closes the descriptor on exec, so a program started by the tests does not inherit
// it.
Socket new_tcp_socket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

void set_non_blocking(Socket socket) {
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}
#endif

// Port and address are stored in network byte order: port 39741 is 0x9B3D, kept as the bytes 9B
// 3D.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

std::optional<Socket> connect_loopback(std::uint16_t port, int receive_buffer) {
    const Socket socket = new_tcp_socket();
    if (socket == NO_SOCKET) return std::nullopt;
    // Set before the connect, because TCP settles its window scale during the handshake from the
    // buffer size.
    if (receive_buffer > 0)
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                     sizeof receive_buffer);
    const sockaddr_in address = loopback(port);
    // On loopback a connect is answered at once: accepted into the queue, or refused.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        socket_calls::close_socket(socket);
        return std::nullopt;
    }
    // Made non-blocking only now: a non-blocking connect can return before it is done, which the
    // check above would take for a failure.
    set_non_blocking(socket);
    return socket;
}

Socket hold_port(std::uint16_t port, bool reuse_address) {
    const Socket socket = new_tcp_socket();
    if (socket == NO_SOCKET) return NO_SOCKET;
    const SocketOption on = 1;
    // The option has to be in place before bind, which is the call that consults it.
    if (reuse_address)
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                     sizeof on);
    const sockaddr_in address = loopback(port);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, 1) != 0) {
        socket_calls::close_socket(socket);
        return NO_SOCKET;
    }
    return socket;
}

std::optional<std::pair<Socket, Socket>> connected_pair() {
    const Socket listener = hold_port(0, false);
    if (listener == NO_SOCKET) return std::nullopt;
    sockaddr_in address{};
    AddressLength length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The connection completes in the listen queue, so one thread can connect first and accept
    // afterwards.
    const std::optional<Socket> one = connect_loopback(ntohs(address.sin_port));
    const Socket other = one ? ::accept(listener, nullptr, nullptr) : NO_SOCKET;
    // An accepted connection outlives its listener, so this is closed on success and failure
    // alike.
    socket_calls::close_socket(listener);
    if (other == NO_SOCKET) {
        if (one) socket_calls::close_socket(*one);
        return std::nullopt;
    }
    set_non_blocking(other);
    return std::pair{*one, other};
}

void shut_down(Socket socket, bool both_ways) {
    ::shutdown(socket, both_ways ? SHUT_BOTH : SHUT_SENDING);
}

void reset_on_close(Socket socket) {
    // Lingering on, for zero seconds: the close discards unsent data and sends an RST.
    const linger abort_on_close{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
                 sizeof abort_on_close);
}

}  // namespace pelora::test
