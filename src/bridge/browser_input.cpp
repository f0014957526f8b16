#include "bridge/browser_input.hpp"

#include <algorithm>

#include <boost/beast/websocket/detail/utf8_checker.hpp>

namespace pelora {
namespace {

constexpr std::size_t HEADER_SIZE = 2;
constexpr std::size_t MASK_SIZE = 4;
constexpr std::uint8_t MAX_SHORT_PAYLOAD = 125;  // the 7-bit length form; all a control frame has

enum Opcode : std::uint8_t { CLOSE = 0x8, PING = 0x9, PONG = 0xA };

}  // namespace

BrowserInput::BrowserInput(DeadlineSocket& socket, boost::asio::const_buffer early_bytes)
    : socket_(socket) {
    pending_.commit(boost::asio::buffer_copy(pending_.prepare(early_bytes.size()), early_bytes));
}

socket_calls::Input BrowserInput::check() const noexcept {
    // Buffered bytes have already left the socket, so a peek there alone would miss a frame that
    // arrived with the request.
    if (pending_.size() > 0) return socket_calls::Input::waiting;
    return socket_.peek_input();
}

// Asks only for the missing bytes, so the start of a following frame stays in the socket. For a
// 5-byte payload `read_frame` fills to 2, then to 2 + 4 + 5 = 11.
bool BrowserInput::fill(std::size_t size) {
    while (pending_.size() < size) {
        boost::beast::error_code ec;
        const std::size_t n = socket_.read_some(pending_.prepare(size - pending_.size()), ec);
        if (ec) return false;
        pending_.commit(n);
    }
    return true;
}

BrowserFrame BrowserInput::read_frame() {
    BrowserFrame frame;
    if (!fill(HEADER_SIZE)) return frame;
    const auto* header = static_cast<const std::uint8_t*>(pending_.data().data());
    const bool final_fragment = (header[0] & 0x80) != 0;
    const bool reserved_bits = (header[0] & 0x70) != 0;
    const std::uint8_t opcode = header[0] & 0x0F;
    const bool masked = (header[1] & 0x80) != 0;
    const std::uint8_t length = header[1] & 0x7F;

    // Lengths 126 and 127 mark the longer length forms; refusing them also keeps the loop below
    // inside the 125-byte `payload` array.
    frame.kind = BrowserFrame::Kind::refused;
    // Clients must mask; no extension was agreed, so no reserved bit may be set. A longer frame
    // ends the session here, unread.
    if (!masked || reserved_bits || length > MAX_SHORT_PAYLOAD) return frame;
    if (!fill(HEADER_SIZE + MASK_SIZE + length)) {
        frame.kind = BrowserFrame::Kind::lost;
        return frame;
    }
    // The second `fill` may have moved the buffer to new memory, so the address is taken afresh
    // and `header` is stale from here on.
    const auto* bytes = static_cast<const std::uint8_t*>(pending_.data().data());
    const std::uint8_t* mask = bytes + HEADER_SIZE;
    for (std::size_t i = 0; i < length; ++i)
        frame.payload[i] =
            static_cast<std::uint8_t>(bytes[HEADER_SIZE + MASK_SIZE + i] ^ mask[i % 4]);
    frame.payload_size = length;
    pending_.consume(HEADER_SIZE + MASK_SIZE + length);

    if (!final_fragment) return frame;  // control frames are never fragmented; data ends anyway
    switch (opcode) {
        case PING:
            frame.kind = BrowserFrame::Kind::ping;
            break;
        case PONG:
            frame.kind = BrowserFrame::Kind::pong;
            break;
        case CLOSE:
            frame.kind = BrowserFrame::Kind::close;
            break;
        default:
            break;  // text, binary, continuation, reserved opcodes
    }
    return frame;
}

boost::beast::websocket::close_reason close_reply(std::span<const std::uint8_t> payload) {
    namespace websocket = boost::beast::websocket;
    if (payload.empty()) return {};  // no status to echo: an empty close
    const websocket::close_reason protocol_violation{websocket::close_code::protocol_error,
                                                     "Protocol violation"};
    if (payload.size() < 2) return protocol_violation;
    const auto code = static_cast<std::uint16_t>(payload[0] << 8 | payload[1]);
    if (!close_code_may_be_sent(code)) return protocol_violation;
    // The reason after the code must be UTF-8; one that is not fails the connection (RFC 6455
    // section 8.1) with the code for data that is not what its type says (section 7.4.1). Beast
    // has no public checker: this is the one its own reading of a close frame uses.
    const auto* reason = reinterpret_cast<const char*>(payload.data()) + 2;
    if (!websocket::detail::check_utf8(reason, payload.size() - 2))
        return {websocket::close_code::bad_payload, "Invalid UTF-8"};
    return websocket::close_reason{code};
}

}  // namespace pelora
