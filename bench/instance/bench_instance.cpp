// Cost of the processing hook on a 512-frame block, beside a bare copy of the same block, and
// what an instance holds in memory: its ring's size, in bytes and in seconds of audio at common
// rates, and the resident memory that creating an instance adds.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "drained_ring.hpp"
#include "instance/pelora_stereo_send.hpp"

namespace {

using pelora::BridgeThreadBody;
using pelora::FRAME_RING_CAPACITY;
using pelora::PeloraStereoSend;
using pelora::StereoFrame;

// Times one stereo block through the instance twice, once with the connected flag left alone and
// once with it set while a helper thread empties the ring, and then two memcpy calls as the floor.
// All three use the same block size and sample values, so their times compare directly. Setup
// happens before the timed loops.
constexpr std::size_t BLOCK = 512;

// An instance whose ring the benchmark holds (DrainedRing), as the bridge would.
struct DrainedInstance {
    pelora::bench::DrainedRing ring;
    PeloraStereoSend instance{[this](BridgeThreadBody body) {
        ring.hold(std::move(body.consumer));
        return std::optional<std::thread>(std::thread([] {}));
    }};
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
    drained.instance.share_bridge_shared()->connected.store(true, std::memory_order_release);
    const std::vector<float> left(BLOCK, 0.5f), right(BLOCK, -0.5f);
    pelora::bench::time_blocks_drained(state, BLOCK, drained.ring,
                                       [&] { drained.instance.process(left, right); });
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

// Resident bytes of this process, from /proc/self/statm (0 where there is none).
double resident_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
    std::fclose(statm);
    return read ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) : 0;
}

// Memory, not time: the resident memory that 16 instances add, per instance (each with its
// bridge thread, which adds a stack of its own as it runs), beside the ring's own size.
void BM_InstanceMemory(benchmark::State& state) {
    constexpr int instances = 16;
    double added = 0;
    for (auto _ : state) {
        const double before = resident_bytes();
        std::vector<std::unique_ptr<PeloraStereoSend>> held;
        for (int i = 0; i < instances; ++i) held.push_back(std::make_unique<PeloraStereoSend>());
        added = resident_bytes() - before;
    }
    const double ring_bytes = static_cast<double>(FRAME_RING_CAPACITY * sizeof(StereoFrame));
    state.counters["ring_bytes"] = ring_bytes;
    state.counters["resident_per_instance"] = added / instances;
    for (const auto& [name, rate] : {std::pair{"ring_s_44k1", 44100.0},
                                     {"ring_s_48k", 48000.0},
                                     {"ring_s_96k", 96000.0},
                                     {"ring_s_192k", 192000.0}})
        state.counters[name] = static_cast<double>(FRAME_RING_CAPACITY) / rate;
    if (!(added > 0)) state.SkipWithError("no resident memory measured");
}
BENCHMARK(BM_InstanceMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
