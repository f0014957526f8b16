// How fast a local process can guess a session code: for each number of clients, that many
// threads each make a connection and send a whole opening handshake per guess, for random codes,
// against a real bridge thread, as fast as the bridge answers. The user takes a new code as soon
// as the bridge has withdrawn the last one. Prints per client count: the wrong codes answered,
// per second while a code stood and per code, the codes withdrawn, and how long each stood.
//
// Not a benchmark and not a test: measurements for docs/stream-protocol.md. It binds the
// bridge's port, so run it alone (in a network namespace of its own beside other runs).
//   guess_probe [SECONDS [CLIENTS...]]   (default: 3 s for 1, 16, 64 and 128 clients)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_service.hpp"
#include "bridge/session_code.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string upgrade_request(std::uint32_t code) {
    return "GET /" + std::to_string(code) + " HTTP/1.1\r\nHost: " + pelora::BRIDGE_ADDR +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// One guess on a fresh connection: true when it was answered with the 403.
bool guess_once(std::uint32_t code) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(pelora::BRIDGE_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool forbidden = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = upgrade_request(code);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char answer[64];
            const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
            forbidden = n >= 12 && std::string(answer, 12) == "HTTP/1.1 403";
        }
    } else {
        std::this_thread::sleep_for(1ms);  // nothing listens: look again soon
    }
    ::close(fd);
    return forbidden;
}

struct Run {
    int clients = 0;
    long answered = 0;
    double stood_ms = 0;  // the codes' time between issue and withdrawal, or the end
    std::vector<double> withdrawn_after_ms;
};

Run probe(int clients, std::chrono::seconds length) {
    auto shared = std::make_shared<pelora::BridgeShared>();
    auto [producer, consumer] = pelora::FrameRing::create(pelora::FRAME_RING_CAPACITY);
    std::thread bridge([shared, c = std::move(consumer)]() mutable {
        pelora::BridgeService::run(shared, std::move(c));
    });

    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < clients; ++i)
        guessers.emplace_back([&, seed = static_cast<unsigned>(i)] {
            std::mt19937 random(seed);
            std::uniform_int_distribution<std::uint32_t> any(pelora::FIRST_SESSION_CODE,
                                                             pelora::LAST_SESSION_CODE);
            while (!stop.load(std::memory_order_acquire))
                if (guess_once(any(random))) answered.fetch_add(1, std::memory_order_relaxed);
        });

    // The user: a new code whenever the last one is gone.
    Run run;
    run.clients = clients;
    const auto end = Clock::now() + length;
    while (Clock::now() < end) {
        const auto issued = Clock::now();
        shared->session_code.store(pelora::new_session_code(), std::memory_order_release);
        while (shared->session_code.load(std::memory_order_acquire) != 0 && Clock::now() < end)
            std::this_thread::sleep_for(100us);
        run.stood_ms += milliseconds(Clock::now() - issued);
        if (shared->session_code.load(std::memory_order_acquire) == 0)
            run.withdrawn_after_ms.push_back(milliseconds(Clock::now() - issued));
    }
    stop.store(true, std::memory_order_release);
    for (std::thread& guesser : guessers) guesser.join();
    run.answered = answered.load();
    shared->shutdown.store(true, std::memory_order_release);
    bridge.join();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds length(argc > 1 ? std::atoi(argv[1]) : 3);
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {1, 16, 64, 128};
    std::printf(
        "clients  answered  per second while a code stood  codes withdrawn  per code"
        "  withdrawn after (median, max)\n");
    for (const int clients : counts) {
        Run run = probe(clients, length);
        std::vector<double>& after = run.withdrawn_after_ms;
        std::sort(after.begin(), after.end());
        const std::size_t codes = after.size();
        std::printf(
            "%7d  %8ld  %29.0f  %15zu  %8.1f", run.clients, run.answered,
            run.stood_ms > 0 ? 1000.0 * static_cast<double>(run.answered) / run.stood_ms : 0.0,
            codes,
            codes > 0 ? static_cast<double>(run.answered) / static_cast<double>(codes) : 0.0);
        if (codes > 0)
            std::printf("  %.1f ms, %.1f ms\n", after[codes / 2], after[codes - 1]);
        else
            std::printf("  none\n");
    }
    return 0;
}
