// Any bytes as the request of a connection the bridge has accepted: never a crash, never an
// answer but the 101, the 403 and the 400 and 426 of a request of the wrong form, and the 101
// only for the exact path and Host of a well-formed request.
//
// The bytes arrive through a socket pair, read by the bridge's own DeadlineSocket, and go through
// the bridge's own handshake (run_opening_handshake), with its limits. Every verdict is checked
// against an independent reading of the raw bytes (tests/support/upgrade_oracle), in both
// directions: a parsed opening handshake is admitted exactly when that reading allows it. What
// arrives at the client's end is checked too. (A live bridge behind a real listener is abused the
// same way, slower, in tests/soak.)
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bridge/deadline_socket.hpp"
#include "bridge/opening_handshake.hpp"
#include "socket_pair.hpp"
#include "upgrade_oracle.hpp"

namespace {

using WebSocket = pelora::BridgeWebSocket;

constexpr std::uint32_t CODE = 12345678;

[[noreturn]] void fault(const char* what, std::string_view input) {
    std::fprintf(stderr, "upgrade request: %s\n%.*s\n", what, static_cast<int>(input.size()),
                 input.data());
    std::abort();
}

// The bridge's own handshake, with its limits, on a socket that has all the bytes already.
pelora::Handshake judge(WebSocket& ws) {
    ws.next_layer().set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    boost::beast::flat_buffer request_bytes(pelora::MAX_REQUEST_SIZE);
    return pelora::run_opening_handshake(ws, request_bytes, CODE);
}

// The 101 holds the upgrade fields and the accept value and nothing else.
bool is_bare_switching_protocols(const std::string& answer) {
    constexpr std::string_view HEAD =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: ";
    constexpr std::size_t ACCEPT_SIZE = 28;  // base64 of a SHA-1
    return answer.size() == HEAD.size() + ACCEPT_SIZE + 4 && answer.starts_with(HEAD) &&
           answer.ends_with("\r\n\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;  // more than a socket pair holds unread; the limit is 8192
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::array<int, 2> ends = pelora::fuzz::socket_pair();
    if (!pelora::fuzz::send_all(ends[1], input)) std::abort();
    ::shutdown(ends[1], SHUT_WR);

    static boost::asio::io_context io;  // never run, as in the bridge
    static const std::atomic<bool> stop{false};
    pelora::Handshake verdict;
    {
        WebSocket ws(ends[0], io.get_executor(), stop);
        verdict = judge(ws);
    }  // closes our end
    const std::string answer = pelora::fuzz::drain(ends[1]);
    ::close(ends[1]);

    const bool admissible = pelora::testing::admissible_request(input, CODE);
    switch (verdict) {
        case pelora::Handshake::admitted:
            if (!admissible) fault("admitted a request for another path or Host", input);
            if (!is_bare_switching_protocols(answer)) fault("admitted without the bare 101", input);
            break;
        case pelora::Handshake::failed:
            // request_form stands for Beast's own conditions: past it, Beast must agree.
            fault("Beast refused a request the bridge took for an opening handshake", input);
        case pelora::Handshake::refused:
        case pelora::Handshake::wrong_code:
            if (admissible) fault("refused the exact path and Host", input);
            if (answer != "HTTP/1.1 403 Forbidden\r\n\r\n")
                fault("refused with another answer", input);
            break;
        case pelora::Handshake::bad_request:
            if (admissible) fault("found the exact path and Host malformed", input);
            if (answer != "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n")
                fault("found a request malformed with another answer", input);
            break;
        case pelora::Handshake::other_version:
            if (admissible) fault("found the exact path and Host of another version", input);
            if (answer !=
                "HTTP/1.1 426 Upgrade Required\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade, close\r\nSec-WebSocket-Version: 13\r\n\r\n")
                fault("told another version with another answer", input);
            break;
        case pelora::Handshake::unread:
        case pelora::Handshake::not_a_handshake:
            if (!answer.empty()) fault("answered what is no opening handshake", input);
            break;
    }
    return 0;
}
