// Test side of the bridge: a bridge thread with its own ring and record, and a WebSocket client
// on 127.0.0.1:39741 whose every wait is bounded (it runs over the bridge's own DeadlineSocket).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bridge/bridge_service.hpp"
#include "bridge/deadline_socket.hpp"
#include "eventually.hpp"

namespace pelora::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::eventually;

/// A connected TCP socket to the bridge's port, or nullopt when nothing accepts there.
std::optional<socket_calls::Socket> connect_to_bridge(int receive_buffer = 0);
bool bridge_port_accepts();

/// Sends `bytes` on a fresh connection, then reads until the bridge closes, or until the answer
/// holds `until` when that is given: everything the bridge answered. nullopt when neither came
/// within `limit`.
std::optional<std::string> raw_exchange(const std::string& bytes,
                                        std::chrono::milliseconds limit = 2000ms,
                                        const std::string& until = "");

/// Whether `done` holds by the time the bridge of `shared` has begun `count` more passes of its
/// outer loop (or looks for input from a browser), counted from this call: a bound in the
/// bridge's own steps, which a loaded machine stretches in time but not in number. Only a bridge
/// that stops counting meets the 5 s bound.
template <class Condition>
bool within_passes(const BridgeShared& shared, Condition&& done, std::uint32_t count = 4) {
    const std::uint32_t from = shared.passes.load(std::memory_order_acquire);
    const auto counted = [&] {
        return shared.passes.load(std::memory_order_acquire) - from >= count;
    };
    static_cast<void>(eventually([&] { return done() || counted(); }, 5000ms));
    return done();
}

/// A running BridgeService::run with its own ring and record; stops and joins on destruction.
class BridgeThread {
  public:
    /// A ring of `ring_capacity` frames, the instance's by default.
    explicit BridgeThread(std::size_t ring_capacity = FRAME_RING_CAPACITY);
    ~BridgeThread();
    /// Sets shutdown and joins: how long the join took.
    std::chrono::milliseconds stop();

    BridgeShared& shared() { return *shared_; }
    FrameProducer& producer() { return producer_; }
    /// The CPU time the bridge thread has used so far, user and system; nullopt when the system
    /// does not tell.
    [[nodiscard]] std::optional<std::chrono::nanoseconds> cpu_time();
    void push(StereoFrame frame);  // asserts the ring took it

  private:
    explicit BridgeThread(std::pair<FrameProducer, FrameConsumer> ends);
    std::shared_ptr<BridgeShared> shared_;
    FrameProducer producer_;
    std::optional<std::thread> thread_;
};

/// One received message: the rate and the frames.
struct AudioPayload {
    std::uint32_t sample_rate = 0;
    std::vector<StereoFrame> frames;
};
std::optional<AudioPayload> decode_payload(const std::vector<std::uint8_t>& bytes);

class BridgeClient {
  public:
    /// Connects and opens a WebSocket to `target` naming `host`; check `opened()`.
    explicit BridgeClient(const std::string& target, const std::string& host = BRIDGE_ADDR,
                          int receive_buffer = 0);
    [[nodiscard]] bool opened() const { return opened_; }
    [[nodiscard]] const boost::beast::websocket::response_type& response() const {
        return response_;
    }

    /// The next data message, binary payload; nullopt on a close, error or timeout.
    std::optional<std::vector<std::uint8_t>> read(std::chrono::milliseconds limit = 1000ms);
    std::optional<AudioPayload> read_audio(std::chrono::milliseconds limit = 1000ms);
    /// Reads until the bridge's close frame arrives: true when it did, with its reason in
    /// `reason()`.
    bool read_until_close(std::chrono::milliseconds limit = 2000ms);
    [[nodiscard]] const boost::beast::websocket::close_reason& reason() const {
        return ws_.reason();
    }
    [[nodiscard]] bool was_text() const { return !ws_.got_binary(); }

    void ping(const std::string& payload);
    void text(const std::string& payload);
    void binary(const std::string& payload);
    /// A masked frame with a short payload, built by hand for frames Beast would not send.
    static std::string masked_frame(std::uint8_t first_byte, const std::string& payload);
    void send_raw(const std::string& bytes);
    [[nodiscard]] const std::vector<std::string>& pongs() const { return pongs_; }
    DeadlineSocket& socket() { return ws_.next_layer(); }

  private:
    void write_data(const std::string& payload, bool binary);

    boost::asio::io_context io_;
    std::atomic<bool> never_stop_{false};
    boost::beast::websocket::stream<DeadlineSocket, false> ws_;
    boost::beast::websocket::response_type response_;
    std::vector<std::string> pongs_;
    bool opened_ = false;
};

}  // namespace pelora::test
