// Admission beside a crowd of silent clients, as a local program that wants to keep the browser
// out would make it: connections that never send a byte, held open against an instance. Twenty
// times, a browser-like client connects and sends its whole request at once; the figure is how
// long it waits, from its connect, for its 101. A try that gets nothing within 3 s counts as not
// admitted.
//   held       1,000 silent connections, and 50 new ones a second (each replacing the oldest).
//              Target: every try admitted, within 1 s.
//   re-opened  1,000 or 200 silent connections, each re-opened at once when the bridge drops it,
//              from four threads, so that the listen queue is refilled as fast as the program
//              can connect.
//              Target: every try admitted, within 100 ms.
// The targets are p99s; of twenty tries the p99 is the slowest, so the slowest is judged.
// A run that misses its target, or measures nothing (no try made, no connection re-opened), ends
// with an error that gives its figures.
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
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_client.hpp"
#include "bridge/bridge_service.hpp"
#include "instance/pelora_stereo_send.hpp"

namespace pelora::bench {
namespace {

constexpr std::size_t HELD = 1000;
constexpr auto NEW_SILENT_EVERY = 20ms;  // 50 a second
constexpr int TRIES = 20;
constexpr auto TRY_LIMIT = 3000ms;
constexpr double TRY_LIMIT_MS = std::chrono::duration<double, std::milli>(TRY_LIMIT).count();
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

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One try of the browser-like client.
struct Try {
    bool admitted = false;
    bool closed_unanswered = false;    // the bridge closed the connection without a word
    double connect_ms = TRY_LIMIT_MS;  // from the connect to its completion
    double total_ms = TRY_LIMIT_MS;    // from the connect to the whole 101 (TRY_LIMIT when none)
};

Try try_admission(std::uint32_t code) {
    Try result;
    const auto start = Clock::now();
    const auto until = start + TRY_LIMIT;
    const int fd = start_connect();
    if (fd < 0) return result;
    const std::string request = "GET /" + std::to_string(code) +
                                " HTTP/1.1\r\nHost: 127.0.0.1:39741\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string answer;
    if (wait_ready(fd, POLLOUT, until)) {
        result.connect_ms = ms_since(start);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char chunk[512];
            while (answer.find("\r\n\r\n") == std::string::npos && wait_ready(fd, POLLIN, until)) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                result.closed_unanswered = n <= 0 && answer.empty();
                if (n <= 0) break;
                answer.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }
    if (answer.rfind("HTTP/1.1 101 ", 0) == 0) {
        result.admitted = true;
        result.total_ms = ms_since(start);
    }
    ::close(fd);
    return result;
}

// The crowd that is held: `count` connections, one more every NEW_SILENT_EVERY in place of the
// oldest.
class HeldCrowd {
  public:
    explicit HeldCrowd(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) fds_.push_back(start_connect());
        thread_ = std::thread([this] {
            auto next = Clock::now();
            while (!stop_.load(std::memory_order_acquire)) {
                next += NEW_SILENT_EVERY;
                std::this_thread::sleep_until(next);
                ::close(fds_.front());
                fds_.pop_front();
                fds_.push_back(start_connect());
                opened_.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    ~HeldCrowd() {
        stop_.store(true, std::memory_order_release);
        thread_.join();
        for (const int fd : fds_) ::close(fd);
    }
    HeldCrowd(const HeldCrowd&) = delete;
    HeldCrowd& operator=(const HeldCrowd&) = delete;
    // Connections opened since the crowd was first made.
    [[nodiscard]] std::uint64_t opened() const { return opened_.load(std::memory_order_relaxed); }

  private:
    std::deque<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> opened_{0};
    std::thread thread_;
};

// The crowd that comes back: `count` connections, each closed and made again as soon as it ends
// (the bridge closed it, or its connect failed), without waiting. They are shared among
// CROWD_THREADS threads, so that the crowd connects faster than the bridge, on one thread, can
// accept and drop: the listen queue stays as full as the crowd can make it.
class ReopeningCrowd {
  public:
    static constexpr std::size_t CROWD_THREADS = 4;

    explicit ReopeningCrowd(std::size_t count) {
        for (std::size_t t = 0; t < CROWD_THREADS; ++t) {
            std::vector<pollfd> entries(count / CROWD_THREADS + (t < count % CROWD_THREADS));
            for (pollfd& entry : entries) entry = pollfd{start_connect(), POLLIN, 0};
            threads_.emplace_back([this, entries = std::move(entries)]() mutable {
                reopen_until_stopped(entries);
                for (const pollfd& entry : entries) ::close(entry.fd);
            });
        }
    }
    ~ReopeningCrowd() {
        stop_.store(true, std::memory_order_release);
        for (std::thread& thread : threads_) thread.join();
    }
    ReopeningCrowd(const ReopeningCrowd&) = delete;
    ReopeningCrowd& operator=(const ReopeningCrowd&) = delete;
    [[nodiscard]] std::uint64_t opened() const { return opened_.load(std::memory_order_relaxed); }

  private:
    void reopen_until_stopped(std::vector<pollfd>& entries) {
        while (!stop_.load(std::memory_order_acquire)) {
            if (::poll(entries.data(), entries.size(), 50) < 0) continue;
            for (pollfd& entry : entries) {
                if (entry.fd >= 0 && entry.revents == 0) continue;
                if (entry.fd >= 0) ::close(entry.fd);
                entry = pollfd{start_connect(), POLLIN, 0};
                if (entry.fd >= 0) opened_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> opened_{0};
    std::vector<std::thread> threads_;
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

// Connection requests the kernel dropped because the listen queue was full, in this network
// namespace since it was made (TcpExt ListenOverflows); -1 when it cannot be read.
double listen_overflows() {
    std::ifstream netstat("/proc/net/netstat");
    std::string names;
    std::string values;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream name_words(names);
        std::istringstream value_words(values);
        std::string name;
        std::string value;
        while (name_words >> name && value_words >> value)
            if (name == "ListenOverflows") return std::stod(value);
    }
    return -1.0;
}

template <class Crowd>
void admission_beside(benchmark::State& state, const char* mode, double target_ms) {
    const auto silent = static_cast<std::size_t>(state.range(0));
    if (!raise_descriptor_limit(silent + 256)) {
        state.SkipWithError("not enough file descriptors for the silent clients");
        return;
    }
    for (auto _ : state) {
        auto send = std::make_unique<PeloraStereoSend>();
        const auto shared = send->share_bridge_shared();
        std::uint32_t code = FIRST_CODE;
        shared->session_code.store(code, std::memory_order_release);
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
        std::vector<Try> tries;
        double crowd_per_s = 0.0;
        const double overflows_before = listen_overflows();
        {
            Crowd crowd(silent);
            const auto crowd_start = Clock::now();
            for (int attempt = 0; attempt < TRIES; ++attempt) {
                tries.push_back(try_admission(code));
                // A new code ends any session and keeps the listener for the next try.
                shared->session_code.store(++code, std::memory_order_release);
                for (int i = 0; i < 1000 && shared->connected.load(); ++i)
                    std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(100ms);  // the crowd goes on between tries
            }
            crowd_per_s = static_cast<double>(crowd.opened()) /
                          std::chrono::duration<double>(Clock::now() - crowd_start).count();
        }
        const double overflows_after = listen_overflows();
        const double overflows = overflows_before < 0.0 ? -1.0 : overflows_after - overflows_before;
        std::vector<double> waits_ms;
        std::vector<double> connects_ms;
        int admitted = 0;
        int closed_unanswered = 0;
        int slow_connects = 0;  // a connect that took a retransmitted SYN: the first was dropped
        for (const Try& t : tries) {
            waits_ms.push_back(t.total_ms);
            connects_ms.push_back(t.connect_ms);
            admitted += t.admitted ? 1 : 0;
            closed_unanswered += t.closed_unanswered ? 1 : 0;
            slow_connects += t.connect_ms >= 900.0 ? 1 : 0;
        }
        const double p99 = percentile(waits_ms, 0.99);
        const double slowest = percentile(waits_ms, 1.0);
        state.counters["admitted"] = admitted;
        state.counters["tries"] = static_cast<double>(tries.size());
        state.counters["p50_ms"] = percentile(waits_ms, 0.50);
        state.counters["p99_ms"] = p99;
        state.counters["max_ms"] = slowest;
        state.counters["connect_max_ms"] = percentile(connects_ms, 1.0);
        state.counters["closed_unanswered"] = closed_unanswered;
        state.counters["slow_connects"] = slow_connects;
        state.counters["crowd_opened_per_s"] = crowd_per_s;
        if (overflows >= 0.0) state.counters["listen_overflows"] = overflows;
        state.counters["target_ms"] = target_ms;
        char figures[400];
        std::snprintf(figures, sizeof figures,
                      "%zu silent %s: admitted %d of %zu, connect->101 p50 %.1f ms, p99 %.1f ms, "
                      "max %.1f ms (target: all, within %.0f ms); closed unanswered %d, "
                      "connects of 900 ms or more %d; crowd opened %.0f/s; listen queue "
                      "overflows %.0f",
                      silent, mode, admitted, tries.size(), percentile(waits_ms, 0.50), p99,
                      slowest, target_ms, closed_unanswered, slow_connects, crowd_per_s, overflows);
        std::printf("[ silent   ] %s\n", figures);
        const bool measured = tries.size() == TRIES && crowd_per_s > 0.0 && slowest > 0.0;
        if (!measured)
            state.SkipWithError((std::string("NOTHING MEASURED: ") + figures).c_str());
        else if (admitted != TRIES || !(slowest <= target_ms))
            state.SkipWithError((std::string("MISSED: ") + figures).c_str());
    }
}

void BM_AdmissionBesideSilentClients(benchmark::State& state) {
    admission_beside<HeldCrowd>(state, "held, 50 new a second", 1000.0);
}
BENCHMARK(BM_AdmissionBesideSilentClients)
    ->Arg(HELD)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AdmissionBesideReopenedSilentClients(benchmark::State& state) {
    admission_beside<ReopeningCrowd>(state, "re-opened when dropped", 100.0);
}
BENCHMARK(BM_AdmissionBesideReopenedSilentClients)
    ->Arg(1000)
    ->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pelora::bench
