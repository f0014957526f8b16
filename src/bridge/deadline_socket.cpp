/*
 * Turns non-blocking socket calls into reads and writes that wait for a bounded time. Each
 * transfer is tried first, and only when the socket would block does the code wait for readiness
 * and try again. The deadline and the stop flag are looked at only in that wait, so a transfer
 * that can proceed at once succeeds whatever they say. All attempts of one transfer share the same
 * absolute deadline, so retrying never extends it.
 */
#include "bridge/deadline_socket.hpp"

#include <algorithm>

#include <boost/asio/error.hpp>

namespace pelora {
namespace {

// How long one wait may sleep before the stop flag is looked at again.
constexpr auto STOP_CHECK_SLICE = std::chrono::milliseconds(20);

boost::beast::error_code system_error(int error) noexcept {
    return {error, boost::system::system_category()};
}

}  // namespace

// `stop` is kept by reference and must outlive this object.
DeadlineSocket::DeadlineSocket(socket_calls::Socket socket, executor_type executor,
                               const std::atomic<bool>& stop) noexcept
    : socket_(socket), executor_(executor), stop_(stop) {}

DeadlineSocket::~DeadlineSocket() {
    socket_calls::close_socket(socket_);
}

std::size_t DeadlineSocket::transfer_until_deadline(socket_calls::Direction direction,
                                                    const socket_calls::IoSlice* io, int count,
                                                    boost::beast::error_code& ec) noexcept {
    const bool reading = direction == socket_calls::Direction::read;
    for (;;) {
        // After `stop_reading` the socket is not touched: the caller gets the same end of stream
        // as when the peer closes.
        if (reading && !reading_) {
            ec = boost::asio::error::eof;
            return 0;
        }
        const socket_calls::Transfer transfer = reading
                                                    ? socket_calls::receive_now(socket_, io, count)
                                                    : socket_calls::send_now(socket_, io, count);
        switch (transfer.outcome) {
            case socket_calls::Outcome::done:
                ec = {};
                // May be fewer bytes than asked for; the caller loops, as `BrowserInput::fill`
                // does.
                return transfer.bytes;
            case socket_calls::Outcome::ended:
                ec = boost::asio::error::eof;
                return 0;
            case socket_calls::Outcome::failed:
                ec = system_error(transfer.error);
                return 0;
            case socket_calls::Outcome::would_block:
                break;
        }
        // On false, `wait_for` has already set `ec`. Readiness is only a hint: if the retry would
        // block again, the loop waits again.
        if (!wait_for(direction, ec)) return 0;
    }
}

bool DeadlineSocket::wait_for(socket_calls::Direction direction,
                              boost::beast::error_code& ec) const noexcept {
    for (;;) {
        // Checked before the deadline, so when both apply the error is `operation_aborted`, not a
        // timeout.
        if (stop_.load(std::memory_order_acquire)) {
            ec = boost::asio::error::operation_aborted;
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline_) {
            ec = boost::beast::error::timeout;
            return false;
        }
        // With 45 ms left the waits are about 20, 20 and 5 ms, so a stop is noticed within roughly
        // one slice. A remainder of 0.3 ms becomes 1 ms instead of a zero wait.
        const auto slice = std::min<Clock::duration>(deadline_ - now, STOP_CHECK_SLICE);
        // Round up, so that a wait never ends a little before the deadline and spins.
        const auto limit = std::chrono::ceil<std::chrono::milliseconds>(slice);
        int error = 0;
        switch (socket_calls::wait_until_ready(socket_, direction, limit, error)) {
            case socket_calls::Wait::ready:
                return true;  // ready, or an error that the next call reports
            case socket_calls::Wait::failed:
                ec = system_error(error);
                return false;
            case socket_calls::Wait::timed_out:
                // Only this slice has run out; the next pass decides whether the deadline has too.
                break;
        }
    }
}

}  // namespace pelora
