// Admission beside a crowd of silent clients: 1,000 connections that never send a byte are held
// open against an instance, and 50 more are made every second (each replacing the oldest), as a
// local program that wants to keep the browser out would. Twenty times, a browser-like client
// connects and sends its whole request at once; the figure is how long it waits for its 101.
// Target: p99 within 1 s. A try that gets nothing within 3 s counts as unanswered.
//
// Between tries the editor takes a new code, which ends the session and keeps the listener, so
// the crowd stays where it is.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_client.hpp"
#include "bridge/bridge_service.hpp"
#include "instance/pelora_stereo_send.hpp"

namespace pelora::bench {
namespace {

constexpr std::size_t SILENT = 1000;
constexpr auto NEW_SILENT_EVERY = 20ms;  // 50 a second
constexpr int TRIES = 20;
constexpr auto TRY_LIMIT = 3000ms;
constexpr std::uint32_t FIRST_CODE = 50000000;

// A connection under way to the bridge's port, without waiting for it to be accepted.
int start_connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(BRIDGE_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static_cast<void>(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    return fd;
}

bool wait_ready(int fd, short events, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return (entry.revents & (POLLERR | POLLHUP)) == 0 || events == POLLIN;
    }
}

// Milliseconds from the connect to the whole 101, or nothing within TRY_LIMIT.
std::optional<double> time_to_switching(std::uint32_t code) {
    const auto start = Clock::now();
    const auto until = start + TRY_LIMIT;
    const int fd = start_connect();
    if (fd < 0) return std::nullopt;
    const std::string request = "GET /" + std::to_string(code) +
                                " HTTP/1.1\r\nHost: 127.0.0.1:39741\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::optional<double> waited;
    std::string answer;
    if (wait_ready(fd, POLLOUT, until) &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char chunk[512];
        while (answer.find("\r\n\r\n") == std::string::npos && wait_ready(fd, POLLIN, until)) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            answer.append(chunk, static_cast<std::size_t>(n));
        }
        if (answer.rfind("HTTP/1.1 101 ", 0) == 0)
            waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    ::close(fd);
    return waited;
}

// The crowd: SILENT connections, one more every NEW_SILENT_EVERY in place of the oldest.
class SilentCrowd {
  public:
    SilentCrowd() {
        for (std::size_t i = 0; i < SILENT; ++i) open_one();
        thread_ = std::thread([this] {
            auto next = Clock::now();
            while (!stop_.load(std::memory_order_acquire)) {
                next += NEW_SILENT_EVERY;
                std::this_thread::sleep_until(next);
                ::close(fds_.front());
                fds_.pop_front();
                open_one();
            }
        });
    }
    ~SilentCrowd() {
        stop_.store(true, std::memory_order_release);
        thread_.join();
        for (const int fd : fds_) ::close(fd);
    }
    SilentCrowd(const SilentCrowd&) = delete;
    SilentCrowd& operator=(const SilentCrowd&) = delete;

  private:
    void open_one() { fds_.push_back(start_connect()); }
    std::deque<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Enough descriptors for the crowd, the instance and the tries.
bool raise_descriptor_limit(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void BM_AdmissionBesideSilentClients(benchmark::State& state) {
    if (!raise_descriptor_limit(4 * SILENT)) {
        state.SkipWithError("not enough file descriptors for the silent clients");
        return;
    }
    for (auto _ : state) {
        auto send = std::make_unique<PeloraStereoSend>();
        const auto status = send->share_status();
        std::uint32_t code = FIRST_CODE;
        status->session_code.store(code, std::memory_order_release);
        // The listener is up once a connection is accepted by the kernel.
        bool listening = false;
        for (int i = 0; i < 200 && !listening; ++i) {
            std::this_thread::sleep_for(5ms);
            const int fd = connect_loopback(BRIDGE_PORT);
            listening = fd >= 0;
            if (fd >= 0) ::close(fd);
        }
        if (!listening) {
            state.SkipWithError("the bridge never listened");
            return;
        }
        std::vector<double> waits_ms;
        {
            SilentCrowd crowd;
            for (int attempt = 0; attempt < TRIES; ++attempt) {
                const std::optional<double> waited = time_to_switching(code);
                waits_ms.push_back(
                    waited.value_or(std::chrono::duration<double, std::milli>(TRY_LIMIT).count()));
                // A new code ends any session and keeps the listener for the next try.
                status->session_code.store(++code, std::memory_order_release);
                for (int i = 0; i < 1000 && status->connected.load(); ++i)
                    std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(100ms);  // the crowd grows between tries
            }
        }
        const auto answered = std::count_if(waits_ms.begin(), waits_ms.end(), [](double ms) {
            return ms < std::chrono::duration<double, std::milli>(TRY_LIMIT).count();
        });
        state.counters["p50_ms"] = percentile(waits_ms, 0.50);
        state.counters["p99_ms"] = percentile(waits_ms, 0.99);
        state.counters["max_ms"] = percentile(waits_ms, 1.0);
        state.counters["answered"] = static_cast<double>(answered);
        state.counters["target_ms"] = 1000;
    }
}
BENCHMARK(BM_AdmissionBesideSilentClients)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pelora::bench
