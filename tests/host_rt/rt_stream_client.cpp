// The browser of the real-time proof: waits for the plug-in inside the host to listen, streams
// from it for the given seconds, and reports what it received. Exits 0 when the stream carried
// the host's rate, real audio (not silence) and at least the given share of the frames that
// real time delivers.
//   rt_stream_client CODE SECONDS RATE
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bridge_clients.hpp"

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    using pelora::soak::Clock;
    if (argc != 4) {
        std::fprintf(stderr, "usage: rt_stream_client CODE SECONDS RATE\n");
        return 2;
    }
    const auto code = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto seconds = std::chrono::seconds(std::strtol(argv[2], nullptr, 10));
    const auto rate = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));

    pelora::soak::StreamingClient client;
    const auto give_up = Clock::now() + 60s;
    while (!client.connect(code)) {
        if (Clock::now() > give_up) {
            std::printf("FAIL: the plug-in never admitted the browser\n");
            return 1;
        }
        std::this_thread::sleep_for(200ms);
    }
    std::size_t frames = 0, messages = 0, wrong_rate = 0;
    float loudest = 0.0f;
    const auto start = Clock::now();
    while (Clock::now() - start < seconds) {
        const auto message = client.read_binary(2000ms);
        if (!message) break;
        ++messages;
        std::uint32_t message_rate;
        std::memcpy(&message_rate, message->data(), sizeof message_rate);
        if (message_rate != rate) ++wrong_rate;
        for (std::size_t at = 4; at + 4 <= message->size(); at += 4) {
            float sample;
            std::memcpy(&sample, message->data() + at, sizeof sample);
            loudest = std::max(loudest, std::fabs(sample));
        }
        frames += (message->size() - 4) / 8;
    }
    const double streamed = std::chrono::duration<double>(Clock::now() - start).count();
    client.close();
    std::printf("streamed %.1f s: %zu messages, %zu frames (%.0f per second), peak %.3f\n",
                streamed, messages, frames, static_cast<double>(frames) / streamed, loudest);
    const bool enough = static_cast<double>(frames) >=
                        0.8 * static_cast<double>(rate) * static_cast<double>(seconds.count());
    if (wrong_rate != 0 || loudest < 0.01f || !enough) {
        std::printf("FAIL: %zu messages with another rate than %u, peak %.3f, %s frames\n",
                    wrong_rate, rate, loudest, enough ? "enough" : "too few");
        return 1;
    }
    std::printf("ok: the stream carried the host's audio at %u Hz\n", rate);
    return 0;
}
