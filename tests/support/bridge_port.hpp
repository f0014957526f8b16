// Whether the bridge listens: what the editor's button changes, seen from outside the plug-in
// (through Winsock on Windows).
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "bridge/bridge_service.hpp"

namespace pelora::testing_host {

namespace bridge_port_detail {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket NO_SOCKET = INVALID_SOCKET;
inline Socket open_probe() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;  // for the test's life
    }();
    return started ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : NO_SOCKET;
}
inline void close_probe(Socket probe) {
    closesocket(probe);
}
#else
using Socket = int;
inline constexpr Socket NO_SOCKET = -1;
inline Socket open_probe() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
inline void close_probe(Socket probe) {
    close(probe);
}
#endif

}  // namespace bridge_port_detail

/// Whether something accepts TCP connections on the bridge's address.
inline bool bridge_listening() {
    using namespace bridge_port_detail;
    const Socket probe = open_probe();
    if (probe == NO_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(BRIDGE_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close_probe(probe);
    return connected;
}

}  // namespace pelora::testing_host
