/*
 * Chooses the close frame for a session from the way it ended, leaving the answer to a browser's
 * own close to close_reply.
 */
#include "bridge/session_end.hpp"

#include "bridge/browser_input.hpp"

namespace pelora {

std::optional<boost::beast::websocket::close_reason> closing_frame(
    SessionEnd end, std::span<const std::uint8_t> peer_close) {
    switch (end) {
        case SessionEnd::peer_closed:
            return close_reply(peer_close);
        case SessionEnd::stalled:
        case SessionEnd::send_failed:
            return std::nullopt;
        // Named one by one, without a default, so that compilers can warn about an unhandled
        // SessionEnd.
        case SessionEnd::withdrawn:
        case SessionEnd::shut_down:
        case SessionEnd::peer_gone:
        case SessionEnd::peer_error:
        case SessionEnd::protocol_violation:
            break;
    }
    return boost::beast::websocket::close_reason{};
}

}  // namespace pelora
