// The socket calls on Windows (Winsock 2).
//
// Differences from the POSIX form that matter here: SOCKET is an unsigned handle (INVALID_SOCKET,
// never "< 0"); errors come from WSAGetLastError(); there is no SIGPIPE to avoid, so no send flag;
// non-blocking mode is ioctlsocket(FIONBIO), and sockets are made uninheritable where they are
// made (WSA_FLAG_NO_HANDLE_INHERIT) or right after accept (SetHandleInformation).
//
// The listener sets neither SO_REUSEADDR nor SO_EXCLUSIVEADDRUSE. On Windows SO_REUSEADDR lets a
// second socket bind a port that is already listening, and which of the two then gets a browser's
// connection is undefined: another program could take the connection meant for the bridge, and
// a busy port would no longer show as busy. SO_EXCLUSIVEADDRUSE would refuse the bind while any
// accepted connection of the last session is still closing, so the port would look busy after
// every session. Without either, a port held by a listener fails with WSAEADDRINUSE and a port
// whose old connections are in TIME_WAIT binds again.
#include <winsock2.h>  // before <windows.h>, as Winsock 2 asks
#include <ws2tcpip.h>

#include <windows.h>

#include <array>

#include <boost/asio/detail/winsock_init.hpp>

#include "bridge/socket_calls.hpp"

// Every file that includes Asio's io_context has a static object that calls WSAStartup when the
// module is loaded and WSACleanup when it is unloaded: inside the loader lock, where Winsock must
// not be started. Asio skips both while a "manual" object exists that was made before them; this
// is it, made first of all static objects of the module. Winsock is started by SocketLibrary,
// for as long as a bridge thread runs.
__attribute__((init_priority(
    101))) static boost::asio::detail::winsock_init<>::manual asio_winsock_left_to_the_bridge;

namespace pelora::socket_calls {
namespace {

bool would_block(int error) noexcept {
    return error == WSAEWOULDBLOCK;
}

bool set_non_blocking(Socket socket) noexcept {
    u_long on = 1;
    return ::ioctlsocket(socket, static_cast<long>(FIONBIO), &on) == 0;  // an unsigned macro
}

bool set_not_inherited(Socket socket) noexcept {
    return ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0) != 0;
}

bool set_option(Socket socket, int level, int name, int value) noexcept {
    return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) ==
           0;
}

using Buffers = std::array<WSABUF, MAX_SLICES>;

// WSABUF is {length, pointer}, the reverse of iovec, with a 32-bit length.
DWORD to_wsabufs(const IoSlice* slices, int count, Buffers& buffers) noexcept {
    const int used = count < MAX_SLICES ? count : MAX_SLICES;
    for (int i = 0; i < used; ++i) {
        constexpr std::size_t LARGEST = 0x7FFFFFFF;  // a short transfer is the stream's right
        const std::size_t size = slices[i].size < LARGEST ? slices[i].size : LARGEST;
        buffers[static_cast<std::size_t>(i)] =
            WSABUF{static_cast<u_long>(size), static_cast<char*>(slices[i].data)};
    }
    return static_cast<DWORD>(used);
}

Transfer failed(int error) noexcept {
    return would_block(error) ? Transfer{Outcome::would_block, 0, 0}
                              : Transfer{Outcome::failed, 0, error};
}

}  // namespace

SocketLibrary::SocketLibrary() noexcept {
    WSADATA data{};
    ready_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketLibrary::~SocketLibrary() {
    if (ready_) ::WSACleanup();
}

UniqueSocket::~UniqueSocket() {
    close_socket(socket_);
}

void close_socket(Socket socket) noexcept {
    if (socket != NO_SOCKET) ::closesocket(socket);
}

Listener listen_on_loopback(std::uint16_t port, int backlog) noexcept {
    const Socket socket =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == NO_SOCKET) return {ListenResult::bind_failed, NO_SOCKET};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, backlog) != 0) {
        ::closesocket(socket);
        return {ListenResult::bind_failed, NO_SOCKET};
    }
    if (!set_non_blocking(socket)) {
        ::closesocket(socket);
        return {ListenResult::mode_failed, NO_SOCKET};
    }
    return {ListenResult::listening, socket};
}

Socket accept_pending(Socket listener, int send_buffer) noexcept {
    const Socket socket = ::accept(listener, nullptr, nullptr);
    if (socket == NO_SOCKET) return NO_SOCKET;  // none pending, or a failure: the next pass
    // An accepted socket takes the listener's mode; it is set all the same, as on POSIX.
    const bool ready = set_non_blocking(socket) && set_not_inherited(socket) &&
                       (send_buffer <= 0 || set_option(socket, SOL_SOCKET, SO_SNDBUF, send_buffer));
    if (!ready) {
        ::closesocket(socket);
        return NO_SOCKET;
    }
    static_cast<void>(set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1));
    return socket;
}

Transfer receive_now(Socket socket, const IoSlice* slices, int count) noexcept {
    Buffers buffers;
    const DWORD used = to_wsabufs(slices, count, buffers);
    DWORD received = 0;
    DWORD flags = 0;
    if (::WSARecv(socket, buffers.data(), used, &received, &flags, nullptr, nullptr) != 0)
        return failed(::WSAGetLastError());
    if (received == 0) return {Outcome::ended, 0, 0};
    return {Outcome::done, received, 0};
}

Transfer send_now(Socket socket, const IoSlice* slices, int count) noexcept {
    Buffers buffers;
    const DWORD used = to_wsabufs(slices, count, buffers);
    DWORD sent = 0;
    if (::WSASend(socket, buffers.data(), used, &sent, 0, nullptr, nullptr) != 0)
        return failed(::WSAGetLastError());
    return {Outcome::done, sent, 0};
}

Input peek_now(Socket socket) noexcept {
    char byte = 0;
    const int n = ::recv(socket, &byte, 1, MSG_PEEK);  // the socket is non-blocking already
    if (n > 0) return Input::waiting;
    if (n == 0) return Input::ended;
    return would_block(::WSAGetLastError()) ? Input::none : Input::ended;
}

Wait wait_until_ready(Socket socket, Direction direction, std::chrono::milliseconds limit,
                      int& error) noexcept {
    // Only the "normal data" events may be asked for; errors and hang-ups are always reported.
    WSAPOLLFD entry{socket,
                    static_cast<SHORT>(direction == Direction::write ? POLLWRNORM : POLLRDNORM), 0};
    const int ready = ::WSAPoll(&entry, 1, static_cast<INT>(limit.count()));
    if (ready > 0) return Wait::ready;
    if (ready == 0) return Wait::timed_out;  // the caller looks at its clock
    error = ::WSAGetLastError();
    return Wait::failed;
}

bool wait_until_any_readable(std::span<const Socket> sockets,
                             std::chrono::milliseconds limit) noexcept {
    std::array<WSAPOLLFD, MAX_WAITED> entries{};
    ULONG count = 0;
    for (const Socket socket : sockets) {
        if (count == entries.size()) break;
        if (socket != NO_SOCKET) entries[count++] = WSAPOLLFD{socket, POLLRDNORM, 0};
    }
    if (count == 0) {  // WSAPoll refuses an empty set; a wait on nothing is a sleep
        ::Sleep(static_cast<DWORD>(limit.count()));
        return false;
    }
    return ::WSAPoll(entries.data(), count, static_cast<INT>(limit.count())) > 0;
}

}  // namespace pelora::socket_calls
