// The test side's own socket calls, where the bridge's socket_calls have no counterpart: a
// client's connect, a port held as another program would hold it, a connected pair, a shutdown.
// One file for every platform (test_sockets.cpp): only its first part, the headers, how a
// socket is made and made non-blocking, differs between POSIX and Winsock.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "bridge/socket_calls.hpp"

namespace pelora::test {

using socket_calls::NO_SOCKET;
using socket_calls::Socket;

/// A connection to 127.0.0.1:`port`, made non-blocking once connected (so it can go into a
/// DeadlineSocket), with at most `receive_buffer` bytes of receive buffer (0: the system's);
/// nullopt when nothing accepts there.
std::optional<Socket> connect_loopback(std::uint16_t port, int receive_buffer = 0);

/// A listener on 127.0.0.1:`port` as another program would make it, with SO_REUSEADDR when
/// `reuse_address`; NO_SOCKET when the bind or listen failed.
Socket hold_port(std::uint16_t port, bool reuse_address);

/// Two ends of one loopback TCP connection, both non-blocking; nullopt on failure.
std::optional<std::pair<Socket, Socket>> connected_pair();

/// Ends the sending side of `socket` (a FIN to the peer), or both sides.
void shut_down(Socket socket, bool both_ways);

/// Makes the coming close of `socket` a reset (an RST to the peer) instead of a FIN.
void reset_on_close(Socket socket);

}  // namespace pelora::test
