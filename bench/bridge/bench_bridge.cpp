// The bridge's costs, each beside a baseline measured in the same run:
//   latency      push of a 128-frame block at 48 kHz to its receipt by a loopback client
//   drain        frames/s leaving a connected instance, beside a bare Beast sender
//   idle cost    CPU time per second of idle bridges, beside bare sleepers of one pass interval
//   release      how long an instance's release takes, idle and with a stalled client
// Every benchmark that binds uses 127.0.0.1:39741, so they run one after the other.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <atomic>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_client.hpp"
#include "bridge/bridge_service.hpp"
#include "instance/pelora_stereo_send.hpp"

namespace pelora::bench {
namespace {

constexpr std::uint32_t CODE = 31415926;
const std::string TARGET = "/31415926";

bool wait_for(const std::atomic<bool>& flag, bool value, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (flag.load(std::memory_order_acquire) != value)
        if (Clock::now() > end)
            return false;
        else
            std::this_thread::sleep_for(1ms);
    return true;
}

// An activated instance with a code, and a client admitted to it.
struct ConnectedInstance {
    std::unique_ptr<PeloraStereoSend> send = std::make_unique<PeloraStereoSend>();
    std::optional<BenchClient> client;

    explicit ConnectedInstance(int receive_buffer = 0) {
        send->activate({.sample_rate = 48000.0f});
        send->share_bridge_shared()->session_code.store(CODE, std::memory_order_release);
        for (int attempt = 0; attempt < 100 && !(client && client->opened()); ++attempt) {
            std::this_thread::sleep_for(10ms);
            client.emplace(BRIDGE_PORT, TARGET, receive_buffer);
        }
    }
    [[nodiscard]] bool ready() const {
        return client && client->opened() &&
               wait_for(send->bridge_shared().connected, true, 1000ms);
    }
};

// ---------------------------------------------------------------------------------------------
// Latency: a producer plays 128-frame blocks in real time; each frame carries its block number,
// and the client stamps the arrival of each block's last frame.

void BM_BridgeLatency(benchmark::State& state) {
    constexpr std::size_t BLOCK = 128;
    constexpr std::size_t BLOCKS = 1500;  // 4 s of audio
    for (auto _ : state) {
        ConnectedInstance instance;
        if (!instance.ready()) {
            state.SkipWithError("no connection to the bridge");
            return;
        }
        std::vector<Clock::time_point> pushed(BLOCKS);
        std::atomic<std::size_t> pushed_count{0};
        std::thread producer([&] {
            std::vector<float> left(BLOCK), right(BLOCK);
            const auto period = std::chrono::nanoseconds(1'000'000'000LL * BLOCK / 48000);
            auto next = Clock::now();
            for (std::size_t block = 0; block < BLOCKS; ++block) {
                std::this_thread::sleep_until(next);
                next += period;
                for (std::size_t i = 0; i < BLOCK; ++i) {
                    left[i] = std::bit_cast<float>(static_cast<std::uint32_t>(block));
                    right[i] = std::bit_cast<float>(static_cast<std::uint32_t>(i));
                }
                instance.send->process(left, right);
                pushed[block] = Clock::now();
                pushed_count.store(block + 1, std::memory_order_release);
            }
        });
        std::vector<double> latencies_us;
        latencies_us.reserve(BLOCKS);
        boost::beast::flat_buffer buffer;
        while (latencies_us.size() < BLOCKS && instance.client->read(buffer)) {
            const auto received = Clock::now();
            const auto* bytes = static_cast<const std::uint8_t*>(buffer.data().data());
            for (std::size_t offset = 4; offset + 8 <= buffer.size(); offset += 8) {
                std::uint32_t block = 0, index = 0;
                std::memcpy(&block, bytes + offset, 4);
                std::memcpy(&index, bytes + offset + 4, 4);
                if (index != BLOCK - 1 || block >= pushed_count.load(std::memory_order_acquire))
                    continue;
                latencies_us.push_back(
                    std::chrono::duration<double, std::micro>(received - pushed[block]).count());
            }
        }
        producer.join();
        state.counters["p50_us"] = percentile(latencies_us, 0.50);
        state.counters["p99_us"] = percentile(latencies_us, 0.99);
        state.counters["max_us"] = percentile(latencies_us, 1.0);
        state.counters["blocks"] = static_cast<double>(latencies_us.size());
    }
}
BENCHMARK(BM_BridgeLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Drain: the client reads as fast as it can for one second.

std::int64_t read_frames_for(BenchClient& client, std::chrono::milliseconds span) {
    boost::beast::flat_buffer buffer;
    std::int64_t frames = 0;
    const auto end = Clock::now() + span;
    while (Clock::now() < end && client.read(buffer))
        frames += static_cast<std::int64_t>((buffer.size() - 4) / 8);
    return frames;
}

void BM_BridgeDrain(benchmark::State& state) {
    ConnectedInstance instance;
    if (!instance.ready()) {
        state.SkipWithError("no connection to the bridge");
        return;
    }
    // Refills with blocks the size of the ring (process() stops at the first frame that does not
    // fit) and yields in between. On two cores this third busy thread competes with the bridge
    // and the client, and the ring (a few hundred microseconds at this rate) still runs dry now
    // and then, which costs the bridge its empty-ring sleep.
    std::atomic<bool> stop{false};
    std::thread refill([&] {
        const std::vector<float> left(FRAME_RING_CAPACITY, 0.25f),
            right(FRAME_RING_CAPACITY, -0.25f);
        while (!stop.load(std::memory_order_acquire)) {
            instance.send->process(left, right);
            std::this_thread::yield();
        }
    });
    std::int64_t frames = 0;
    const std::int64_t run_start = thread_run_ns("Pelora Send");
    for (auto _ : state) frames += read_frames_for(*instance.client, 1000ms);
    const std::int64_t run_ns = thread_run_ns("Pelora Send") - run_start;
    stop.store(true, std::memory_order_release);
    refill.join();
    state.SetItemsProcessed(frames);
    // The sending thread's own CPU time per frame: its cost with the refill's effects taken out.
    state.counters["sender_ns_per_frame"] =
        frames > 0 ? static_cast<double>(run_ns) / static_cast<double>(frames) : 0.0;
}
BENCHMARK(BM_BridgeDrain)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareBeastSender(benchmark::State& state) {
    BareSender sender;
    BenchClient client(sender.port(), "/");
    if (!client.opened()) {
        state.SkipWithError("no connection to the bare sender");
        return;
    }
    std::int64_t frames = 0;
    const std::int64_t run_start = thread_run_ns("bare sender");
    for (auto _ : state) frames += read_frames_for(client, 1000ms);
    const std::int64_t run_ns = thread_run_ns("bare sender") - run_start;
    state.SetItemsProcessed(frames);
    state.counters["sender_ns_per_frame"] =
        frames > 0 ? static_cast<double>(run_ns) / static_cast<double>(frames) : 0.0;
}
BENCHMARK(BM_BareBeastSender)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Idle cost: process CPU time (all threads) per second of wall time.

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](timeval t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time per second of wall time while `held` lives, over `span`.
template <class Held>
double cpu_ms_per_s(const Held& /*held*/, std::chrono::milliseconds span) {
    const double cpu_start = cpu_seconds();
    const auto wall_start = Clock::now();
    std::this_thread::sleep_for(span);
    const double cpu = cpu_seconds() - cpu_start;
    return 1000.0 * cpu / std::chrono::duration<double>(Clock::now() - wall_start).count();
}

struct BareSleepers {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    explicit BareSleepers(int count) {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                while (!stop.load(std::memory_order_acquire))
                    std::this_thread::sleep_for(pelora::BRIDGE_TIMINGS.pass_interval);
            });
    }
    ~BareSleepers() {
        stop.store(true, std::memory_order_release);
        for (std::thread& thread : threads) thread.join();
    }
};

// 64 instances without a code, then 64 bare sleepers, then again, so that both see the same
// machine; a listening instance (a code, no client) beside them. On a shared machine the
// figures drift from second to second; the ratio of the sums is the one to follow.
void BM_IdleCost(benchmark::State& state) {
    double instances = 0.0, sleepers = 0.0, listening = 0.0;
    for (auto _ : state) {
        {
            std::vector<std::unique_ptr<PeloraStereoSend>> idle;
            for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<PeloraStereoSend>());
            std::this_thread::sleep_for(100ms);  // past their first pass
            instances += cpu_ms_per_s(idle, 1000ms);
        }
        {
            const BareSleepers bare(64);
            std::this_thread::sleep_for(100ms);
            sleepers += cpu_ms_per_s(bare, 1000ms);
        }
        {
            const auto send = std::make_unique<PeloraStereoSend>();
            send->share_bridge_shared()->session_code.store(CODE, std::memory_order_release);
            std::this_thread::sleep_for(100ms);
            listening += cpu_ms_per_s(send, 1000ms);
        }
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["instances64_cpu_ms_per_s"] = instances / rounds;
    state.counters["sleepers64_cpu_ms_per_s"] = sleepers / rounds;
    state.counters["ratio"] = sleepers > 0.0 ? instances / sleepers : 0.0;
    state.counters["listening1_cpu_ms_per_s"] = listening / rounds;
}
BENCHMARK(BM_IdleCost)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Release time, per release.

void report_release(benchmark::State& state, const std::vector<double>& ms) {
    state.counters["mean_ms"] = ms.empty() ? 0.0 : [&] {
        double sum = 0.0;
        for (double m : ms) sum += m;
        return sum / static_cast<double>(ms.size());
    }();
    state.counters["max_ms"] = percentile(ms, 1.0);
}

double timed_release(std::unique_ptr<PeloraStereoSend>& send) {
    const auto start = Clock::now();
    send.reset();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_ReleaseIdle(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        auto send = std::make_unique<PeloraStereoSend>();
        std::this_thread::sleep_for(40ms);  // the bridge is in its pass sleep now
        state.ResumeTiming();
        ms.push_back(timed_release(send));
    }
    report_release(state, ms);
}
BENCHMARK(BM_ReleaseIdle)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ReleaseStalledClient(benchmark::State& state) {
    std::vector<double> ms;
    int streaming_at_release = 0;  // releases that found the session still on, its write blocked
    for (auto _ : state) {
        state.PauseTiming();
        ConnectedInstance instance(4096);  // a client with a small window that never reads
        if (!instance.ready()) {
            state.SkipWithError("no connection to the bridge");
            return;
        }
        const std::vector<float> left(4096, 0.5f), right(4096, -0.5f);
        const auto fill_until = Clock::now() + 100ms;  // the bridge's writes block by then
        while (Clock::now() < fill_until) {
            instance.send->process(left, right);
            std::this_thread::sleep_for(1ms);
        }
        streaming_at_release += instance.send->bridge_shared().connected.load() ? 1 : 0;
        state.ResumeTiming();
        ms.push_back(timed_release(instance.send));
    }
    report_release(state, ms);
    state.counters["streaming_at_release"] = streaming_at_release;
}
BENCHMARK(BM_ReleaseStalledClient)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelora::bench

BENCHMARK_MAIN();
