// The bridge's fuzzers feed their input through a socket pair: one end for the bridge's own
// DeadlineSocket, the other for the client that sends the input and reads the bridge's answer.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace pelora::fuzz {

/// A connected pair: [0] the bridge's end, non-blocking as the bridge keeps its streams; [1] the
/// client's, blocking. Ends the process when the system gives none.
inline std::array<int, 2> socket_pair() {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) std::abort();
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return ends;
}

/// Writes all of `bytes` to the blocking `fd`: false when that failed.
inline bool send_all(int fd, std::string_view bytes) {
    return bytes.empty() ||
           ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

/// Everything `fd` receives until the other end is closed.
inline std::string drain(int fd) {
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    return got;
}

}  // namespace pelora::fuzz
