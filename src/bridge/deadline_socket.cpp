#include "bridge/deadline_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/error.hpp>

namespace pelora {
namespace {

// How long one poll() may sleep before the stop flag is looked at again.
constexpr auto STOP_CHECK_SLICE = std::chrono::milliseconds(20);

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // a vanished peer is an error, not SIGPIPE for the host
#else
constexpr int SEND_FLAGS = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

bool would_block(int error) noexcept {
    return error == EAGAIN || error == EWOULDBLOCK;
}

boost::beast::error_code system_error(int error) noexcept {
    return {error, boost::system::system_category()};
}

}  // namespace

DeadlineSocket::DeadlineSocket(int fd, executor_type executor,
                               const std::atomic<bool>& stop) noexcept
    : fd_(fd), executor_(executor), stop_(stop) {}

DeadlineSocket::~DeadlineSocket() {
    ::close(fd_);
}

DeadlineSocket::Input DeadlineSocket::peek_input() noexcept {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return Input::waiting;
        if (n == 0) return Input::ended;
        if (errno == EINTR) continue;
        return would_block(errno) ? Input::none : Input::ended;
    }
}

std::size_t DeadlineSocket::readv_until_deadline(iovec* io, int count,
                                                 boost::beast::error_code& ec) noexcept {
    for (;;) {
        if (!reading_) {
            ec = boost::asio::error::eof;
            return 0;
        }
        const ssize_t n = ::readv(fd_, io, count);
        if (n > 0) {
            ec = {};
            return static_cast<std::size_t>(n);
        }
        if (n == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        if (!would_block(errno)) {
            ec = system_error(errno);
            return 0;
        }
        if (!wait_for(POLLIN, ec)) return 0;
    }
}

std::size_t DeadlineSocket::writev_until_deadline(iovec* io, int count,
                                                  boost::beast::error_code& ec) noexcept {
    msghdr message{};
    message.msg_iov = io;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
    for (;;) {
        const ssize_t n = ::sendmsg(fd_, &message, SEND_FLAGS);
        if (n >= 0) {
            ec = {};
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) continue;
        if (!would_block(errno)) {
            ec = system_error(errno);
            return 0;
        }
        if (!wait_for(POLLOUT, ec)) return 0;
    }
}

bool DeadlineSocket::wait_for(short events, boost::beast::error_code& ec) const noexcept {
    for (;;) {
        if (stop_.load(std::memory_order_acquire)) {
            ec = boost::asio::error::operation_aborted;
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline_) {
            ec = boost::beast::error::timeout;
            return false;
        }
        const auto slice = std::min<Clock::duration>(deadline_ - now, STOP_CHECK_SLICE);
        // Round up, so that a wait never ends a little before the deadline and spins.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(slice).count();
        pollfd entry{fd_, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(ms));
        if (ready > 0) return true;  // ready, or an error that the next call reports
        if (ready < 0 && errno != EINTR) {
            ec = system_error(errno);
            return false;
        }
    }
}

}  // namespace pelora
