// How a bridge treats a receiver that stops reading: for each sample rate, receive-buffer size
// and pause length, a real bridge thread streams real-time audio to a raw client that reads for a
// second, then stops reading. Prints one table row per case: whether the session ended during
// the pause, after how long, and how much audio had piled up in the socket buffers by then (what
// the client still read after the bridge closed), or the backlog the client found on resuming.
//
// With `--slow BYTES_PER_SECOND`: a 48 kHz stream (384000 bytes/s) to a client that reads no
// faster than that for 20 s; prints whether the session lasted and what waited unread at the end.
// With `--silent N` instead: N connections that never send a byte wait in the listen queue, then
// a browser-like client sends its whole request at once; prints how long it waited for its 101.
//
// Not a benchmark and not a test: measurements for docs/stream-protocol.md. It binds the
// bridge's port, so run it alone (in a network namespace of its own beside other runs).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_service.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t CODE = 27182818;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Pushes frames at `rate` per second of wall time while `running`, as a host's audio thread.
void produce(pelora::FrameProducer& producer, std::uint32_t rate,
             const std::atomic<bool>& running) {
    const auto start = Clock::now();
    std::uint64_t pushed = 0;
    while (running.load(std::memory_order_acquire)) {
        const auto owed = static_cast<std::uint64_t>(seconds(Clock::now() - start) * rate);
        for (; pushed < owed; ++pushed) static_cast<void>(producer.push({0.25f, -0.25f}));
        std::this_thread::sleep_for(1ms);
    }
}

int connect_client(int receive_buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(pelora::BRIDGE_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Bytes read within `span`, or until end of stream (then `ended` is set).
long read_for(int fd, Clock::duration span, bool& ended) {
    const auto until = Clock::now() + span;
    long total = 0;
    char chunk[65536];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return total;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ended = true;
            return total;
        }
        total += n;
    }
}

// Everything readable right now, without waiting.
long read_waiting(int fd) {
    long total = 0;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) total += n;
    return total;
}

struct Row {
    bool ended = false;
    double after = 0;  // seconds from the pause to the end of the session
    double piled = 0;  // seconds of audio in the buffers at the end, or at the resume
    int receive_buffer_seen = 0;
};

const std::string& upgrade_request() {
    static const std::string request =
        "GET /" + std::to_string(CODE) + " HTTP/1.1\r\nHost: " + pelora::BRIDGE_ADDR +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return request;
}

// A bridge thread with a code set, stopped and joined on destruction.
class Bridge {
  public:
    explicit Bridge(std::uint32_t rate) {
        auto [producer, consumer] = pelora::FrameRing::create(pelora::FRAME_RING_CAPACITY);
        producer_.emplace(std::move(producer));
        shared_->sample_rate.store(rate);
        shared_->session_code.store(CODE);
        thread_ = std::thread([shared = shared_, c = std::move(consumer)]() mutable {
            pelora::BridgeService::run(shared, std::move(c));
        });
    }
    ~Bridge() {
        shared_->shutdown.store(true);
        thread_.join();
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    pelora::BridgeShared& shared() { return *shared_; }
    pelora::FrameProducer& producer() { return *producer_; }

  private:
    std::shared_ptr<pelora::BridgeShared> shared_ = std::make_shared<pelora::BridgeShared>();
    std::optional<pelora::FrameProducer> producer_;
    std::thread thread_;
};

int connect_when_listening(int receive_buffer = 0) {
    int fd = -1;
    for (int i = 0; i < 200 && fd < 0; ++i) {
        std::this_thread::sleep_for(10ms);
        fd = connect_client(receive_buffer);
    }
    return fd;
}

// Seconds until a browser-like client behind `silent` silent connections has its 101.
double behind_silent_connections(int silent) {
    Bridge bridge(48000);
    std::vector<int> waiting;
    waiting.push_back(connect_when_listening());
    for (int i = 1; i < silent; ++i) {
        // Non-blocking, as a browser's connects are: past the listen queue they wait for SYN
        // retries in the kernel instead of here.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(pelora::BRIDGE_PORT);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        static_cast<void>(
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
        waiting.push_back(fd);
    }
    const auto start = Clock::now();
    const int browser = connect_client(0);
    double waited = -1;
    if (browser >= 0 &&
        ::send(browser, upgrade_request().data(), upgrade_request().size(), MSG_NOSIGNAL) > 0) {
        char head[512];
        pollfd entry{browser, POLLIN, 0};
        if (::poll(&entry, 1, 600000) > 0 && ::recv(browser, head, sizeof head, 0) > 0)
            waited = seconds(Clock::now() - start);
    }
    if (browser >= 0) ::close(browser);
    for (const int fd : waiting) ::close(fd);
    return waited;
}

Row run_case(std::uint32_t rate, int receive_buffer, Clock::duration pause) {
    Bridge bridge(rate);
    std::atomic<bool> running{true};
    std::thread audio([&] { produce(bridge.producer(), rate, running); });

    Row row;
    const int fd = connect_when_listening(receive_buffer);
    const std::string& request = upgrade_request();
    bool ended = false;
    if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0 &&
        (read_for(fd, 1s, ended), !ended)) {
        socklen_t size = sizeof row.receive_buffer_seen;
        ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &row.receive_buffer_seen, &size);
        const double bytes_per_second = 8.0 * rate;
        const auto paused = Clock::now();
        while (Clock::now() - paused < pause && bridge.shared().connected.load())
            std::this_thread::sleep_for(1ms);
        if (!bridge.shared().connected.load()) {
            row.ended = true;
            row.after = seconds(Clock::now() - paused);
            long drained = 0;
            for (int i = 0; i < 60 && !ended; ++i) drained += read_for(fd, 1s, ended);
            row.piled = static_cast<double>(drained) / bytes_per_second;
        } else {
            row.piled = static_cast<double>(read_waiting(fd)) / bytes_per_second;
        }
    }
    if (fd >= 0) ::close(fd);
    running.store(false);
    audio.join();
    return row;
}

// A client that reads at most `bytes_per_second` for 20 s.
void slow_reader(long bytes_per_second) {
    constexpr std::uint32_t RATE = 48000;
    Bridge bridge(RATE);
    std::atomic<bool> running{true};
    std::thread audio([&] { produce(bridge.producer(), RATE, running); });
    const int fd = connect_when_listening();
    const std::string& request = upgrade_request();
    if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
        for (int i = 0; i < 2000 && !bridge.shared().connected.load(); ++i)
            std::this_thread::sleep_for(1ms);
        const auto start = Clock::now();
        char chunk[65536];
        long allowed = 0;
        while (Clock::now() - start < 20s && bridge.shared().connected.load()) {
            std::this_thread::sleep_for(10ms);
            allowed += bytes_per_second / 100;
            while (allowed > 0) {
                const auto want = static_cast<std::size_t>(std::min<long>(allowed, sizeof chunk));
                const ssize_t n = ::recv(fd, chunk, want, MSG_DONTWAIT);
                if (n <= 0) break;
                allowed -= n;
            }
            allowed = std::min(allowed, bytes_per_second / 100);  // no credit saved up
        }
        if (bridge.shared().connected.load())
            std::printf(
                "reading %ld bytes/s at 48 kHz: kept for 20 s; %.2f s of audio waited "
                "in the client's buffer at the end\n",
                bytes_per_second, static_cast<double>(read_waiting(fd)) / (8.0 * RATE));
        else
            std::printf("reading %ld bytes/s at 48 kHz: ended after %.2f s\n", bytes_per_second,
                        seconds(Clock::now() - start));
    }
    if (fd >= 0) ::close(fd);
    running.store(false);
    audio.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--slow") {
        slow_reader(std::atol(argv[2]));
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--silent") {
        const int silent = std::atoi(argv[2]);
        std::printf("behind %d silent connections: 101 after %.2f s\n", silent,
                    behind_silent_connections(silent));
        return 0;
    }
    std::vector<std::uint32_t> rates{44100, 48000, 96000, 192000};
    std::vector<int> buffers{0, 65536, 262144, 1048576, 4194304};
    std::vector<double> pauses{0.25, 0.5, 1.0, 2.0, 30.0};
    if (argc > 1 && std::string(argv[1]) == "--quick") {
        rates = {48000};
        pauses = {30.0};
    }
    std::printf("| rate | client SO_RCVBUF (asked → got) | pause | session | piled up |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const std::uint32_t rate : rates)
        for (const int buffer : buffers)
            for (const double pause : pauses) {
                const auto span = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(pause));
                const Row row = run_case(rate, buffer, span);
                const std::string asked = buffer == 0 ? "default" : std::to_string(buffer);
                char session[64];
                if (row.ended)
                    std::snprintf(session, sizeof session, "ended after %.2f s", row.after);
                else
                    std::snprintf(session, sizeof session, "kept");
                std::printf("| %u | %s → %d | %.2f s | %s | %.2f s |\n", rate, asked.c_str(),
                            row.receive_buffer_seen, pause, session, row.piled);
                std::fflush(stdout);
            }
    return 0;
}
