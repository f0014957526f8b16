// The well-behaved browser: Beast's WebSocket client, every operation run against a deadline.
#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bridge_clients.hpp"

namespace pelora::soak {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct StreamingClient::Impl {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buffer;
    std::size_t pongs = 0;

    // Runs one asynchronous operation to its end or until `within` has passed, when it is
    // cancelled. True when it completed without error.
    template <class Start>
    bool run(milliseconds within, Start start) {
        bool done = false;
        beast::error_code result;
        start([&](beast::error_code ec, auto&&...) {
            done = true;
            result = ec;
        });
        io.restart();
        io.run_for(within);
        if (!done) {
            // Closing (not just cancelling) the socket: Beast's close would otherwise go on to
            // wait for the peer's end of the stream with no deadline.
            beast::get_lowest_layer(ws).close();
            io.restart();
            io.run();
            return false;
        }
        return !result;
    }
};

StreamingClient::StreamingClient() : impl_(std::make_unique<Impl>()) {
    impl_->ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) ++impl_->pongs;
    });
}

StreamingClient::~StreamingClient() {
    beast::error_code ignored;
    beast::get_lowest_layer(impl_->ws).socket().close(ignored);
}

bool StreamingClient::connect(std::uint32_t code, milliseconds within) {
    const asio::ip::tcp::endpoint bridge(asio::ip::make_address_v4("127.0.0.1"), BRIDGE_PORT);
    auto& tcp = beast::get_lowest_layer(impl_->ws);
    if (!impl_->run(std::max(within, CONNECT_LIMIT),
                    [&](auto done) { tcp.async_connect(bridge, done); }))
        return false;
    const std::string target = session_target(code);
    return impl_->run(within,
                      [&](auto done) { impl_->ws.async_handshake(BRIDGE_ADDR, target, done); });
}

std::optional<std::string> StreamingClient::read_binary(milliseconds within) {
    impl_->buffer.clear();
    if (!impl_->run(within, [&](auto done) { impl_->ws.async_read(impl_->buffer, done); }))
        return std::nullopt;
    if (!impl_->ws.got_binary()) return std::nullopt;
    return beast::buffers_to_string(impl_->buffer.data());
}

bool StreamingClient::ping(std::string_view payload, milliseconds within) {
    const websocket::ping_data data(payload.data(), payload.size());
    return impl_->run(within, [&](auto done) { impl_->ws.async_ping(data, done); });
}

std::size_t StreamingClient::pongs() const noexcept {
    return impl_->pongs;
}

void StreamingClient::close(milliseconds within) {
    if (!impl_->ws.is_open()) return;
    static_cast<void>(impl_->run(
        within, [&](auto done) { impl_->ws.async_close(websocket::close_code::normal, done); }));
}

}  // namespace pelora::soak
