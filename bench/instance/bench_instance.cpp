// Cost of the processing hook on a 512-frame block, beside a bare copy of the same block.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "instance/pelora_stereo_send.hpp"

namespace {

using pelora::BridgeThreadBody;
using pelora::PeloraStereoSend;

// Times one stereo block through the instance twice, once with the connected flag left alone and
// once with it set while a helper thread empties the ring, and then two memcpy calls as the floor.
// All three use the same block size and sample values, so their times compare directly. Setup
// happens before the timed loops.
constexpr std::size_t BLOCK = 512;

// An instance whose ring is drained by a thread of the benchmark's own, as the bridge would.
struct DrainedInstance {
    std::atomic<bool> stop{false};
    std::thread drain;
    // Declared after stop and drain because members are built in order, and the callback uses
    // both.
    PeloraStereoSend instance{[this](BridgeThreadBody body) {
        drain = std::thread([this, consumer = std::move(body.consumer)]() mutable {
            // The flag is read again only after a pop finds the ring empty; the loop spins without
            // sleeping.
            while (!stop.load(std::memory_order_acquire))
                while (consumer.pop()) {
                }
        });
        // The draining thread stays in drain; the caller gets one that ends at once.
        return std::optional<std::thread>(std::thread([] {}));
    }};
    ~DrainedInstance() {
        // Must precede the join, or the reader never leaves its loop.
        stop.store(true, std::memory_order_release);
        drain.join();
    }
};

void BM_ProcessBlockNotConnected(benchmark::State& state) {
    PeloraStereoSend instance;
    const std::vector<float> left(BLOCK, 0.5f), right(BLOCK, -0.5f);
    for (auto _ : state) {
        instance.process(left, right);
        benchmark::ClobberMemory();
    }
    // Items are frames, not samples: 1000 iterations count as 512000.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(BLOCK));
}
BENCHMARK(BM_ProcessBlockNotConnected);

void BM_ProcessBlockConnected(benchmark::State& state) {
    DrainedInstance drained;
    drained.instance.share_status()->connected.store(true, std::memory_order_release);
    const std::vector<float> left(BLOCK, 0.5f), right(BLOCK, -0.5f);
    for (auto _ : state) {
        drained.instance.process(left, right);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(BLOCK));
}
BENCHMARK(BM_ProcessBlockConnected);

void BM_MemcpyStereoBlock(benchmark::State& state) {
    const std::vector<float> left(BLOCK, 0.5f), right(BLOCK, -0.5f);
    std::vector<float> out_left(BLOCK), out_right(BLOCK);
    for (auto _ : state) {
        std::memcpy(out_left.data(), left.data(), BLOCK * sizeof(float));
        std::memcpy(out_right.data(), right.data(), BLOCK * sizeof(float));
        // Makes the copies count as observed, so the compiler cannot drop them.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(BLOCK));
}
BENCHMARK(BM_MemcpyStereoBlock);

}  // namespace

BENCHMARK_MAIN();
