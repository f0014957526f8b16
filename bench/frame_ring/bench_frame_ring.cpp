// The frame ring beside boost::lockfree::spsc_queue on the same 8-byte frames and capacity.
//
// Block: one thread pushes a 512-frame block, frame by frame, then pops it into an output block,
// as one host block would pass through with a reader that keeps up; a memcpy of the same 4096
// bytes is the floor. BM_BoostSpscBlockHeap is the same Boost loop with the queue on the heap,
// where the ring always is: on the stack the CPU can forward a queue's index from store to load
// faster.
//
// Stream: a producer thread and a consumer thread pass a few million frames; frames are the items.
// A side that finds the queue full or empty yields before it tries again. Neither end of the
// plug-in's ring spins (the audio thread drops, the bridge sleeps), and two sides that both spin
// fall into lockstep on shared cache lines by chance, which makes the figure bimodal. Where the
// threads run decides the figure as much as the queue does (two cores sharing a cache or not,
// or one core taking turns), so on Linux each stream pins its writer and its reader to two
// distinct cores of those the process may use, the same two for both queues, and says which;
// each stream runs STREAM_REPETITIONS times, the two streams' runs taking turns, and the ratio
// of the medians is printed at the end with the range of the single runs' ratios.
#include <benchmark/benchmark.h>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <boost/lockfree/spsc_queue.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame_ring/frame_ring.hpp"

namespace {

using pelora::FRAME_RING_CAPACITY;
using pelora::FrameRing;
using pelora::StereoFrame;

constexpr std::size_t BLOCK = 512;
constexpr std::size_t STREAM_FRAMES = 4'000'000;
constexpr int STREAM_REPETITIONS = 9;

using BoostQueue = boost::lockfree::spsc_queue<StereoFrame>;

std::vector<StereoFrame> numbered_block() {
    std::vector<StereoFrame> block(BLOCK);
    for (std::size_t i = 0; i < BLOCK; ++i)
        block[i] = {static_cast<float>(i), -static_cast<float>(i)};
    return block;
}

// Per frame, nothing but the queue's own work: no DoNotOptimize (its memory clobber would force
// every field of the queue back to memory at each frame); a refused push or an empty pop is
// counted instead, and must never happen.
void count_block(benchmark::State& state, std::size_t misses) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(BLOCK));
    if (misses != 0) state.SkipWithError("a push was refused or a pop found the queue empty");
}

void BM_FrameRingBlock(benchmark::State& state) {
    auto [producer, consumer] = FrameRing::create(FRAME_RING_CAPACITY);
    const auto in = numbered_block();
    std::vector<StereoFrame> out(BLOCK);
    std::size_t misses = 0;
    for (auto _ : state) {
        for (const StereoFrame& frame : in) misses += !producer.push(frame).stored();
        for (StereoFrame& frame : out) {
            if (auto popped = consumer.pop()) {
                frame = *popped;
            } else {
                ++misses;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    count_block(state, misses);
}
BENCHMARK(BM_FrameRingBlock);

// Inlined into each caller, so that the stack-held queue stays addressed from the stack.
[[gnu::always_inline]] inline void boost_block(benchmark::State& state, BoostQueue& queue) {
    const auto in = numbered_block();
    std::vector<StereoFrame> out(BLOCK);
    std::size_t misses = 0;
    for (auto _ : state) {
        for (const StereoFrame& frame : in) misses += !queue.push(frame);
        for (StereoFrame& frame : out) misses += !queue.pop(frame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    count_block(state, misses);
}

void BM_BoostSpscBlock(benchmark::State& state) {
    BoostQueue queue(FRAME_RING_CAPACITY);
    boost_block(state, queue);
}
BENCHMARK(BM_BoostSpscBlock);

void BM_BoostSpscBlockHeap(benchmark::State& state) {
    const auto held = std::make_unique<BoostQueue>(FRAME_RING_CAPACITY);
    boost_block(state, *held);
}
BENCHMARK(BM_BoostSpscBlockHeap);

void BM_MemcpyBlock(benchmark::State& state) {
    const auto in = numbered_block();
    std::vector<StereoFrame> out(BLOCK);
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.data());
        std::memcpy(out.data(), in.data(), BLOCK * sizeof(StereoFrame));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    count_block(state, 0);
}
BENCHMARK(BM_MemcpyBlock);

// The two cores a stream's writer and reader run on: the first two the process may use, or none
// where there are fewer (or no way to pin a thread).
struct Placement {
    int writer = -1;
    int reader = -1;
    [[nodiscard]] bool pinned() const { return writer >= 0; }
};

Placement stream_placement() {
    Placement placement;
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return placement;
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE && cores.size() < 2; ++cpu)
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &allowed)) cores.push_back(cpu);
    if (cores.size() == 2) placement = {cores[0], cores[1]};
#endif
    return placement;
}

// Pins the calling thread to `cpu`; false where that failed.
bool pin_this_thread(int cpu) {
#if defined(__linux__)
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
#else
    static_cast<void>(cpu);
    return false;
#endif
}

// Runs `write` on a thread of its own and `read` on this one, each on its core of `placement`
// (this thread's own placement is put back afterwards); false when pinning failed.
template <typename Write, typename Read>
bool run_placed(const Placement& placement, Write write, Read read) {
    bool placed = true;
#if defined(__linux__)
    cpu_set_t before;
    CPU_ZERO(&before);
    const bool restore = sched_getaffinity(0, sizeof before, &before) == 0;
#endif
    if (placement.pinned()) placed = pin_this_thread(placement.reader);
    std::thread writer([&] {
        if (placement.pinned() && !pin_this_thread(placement.writer)) placed = false;
        write();
    });
    read();
    writer.join();
#if defined(__linux__)
    if (restore) pthread_setaffinity_np(pthread_self(), sizeof before, &before);
#endif
    return placed;
}

void label_placement(benchmark::State& state, const Placement& placement, bool placed) {
    if (!placed) return state.SkipWithError("a stream thread could not be pinned to its core");
    state.SetLabel(placement.pinned() ? "writer on cpu " + std::to_string(placement.writer) +
                                            ", reader on cpu " + std::to_string(placement.reader)
                                      : "threads not pinned (fewer than two cores)");
}

// The producer thread's side of a stream: STREAM_FRAMES numbered frames, retried while full.
template <typename Push>
void produce(Push push) {
    for (std::size_t i = 0; i < STREAM_FRAMES; ++i) {
        const StereoFrame frame{static_cast<float>(i), 0.0f};
        while (!push(frame)) std::this_thread::yield();
    }
}

// The consumer's side, polling while empty; returns how many frames came out of order (always 0,
// and checked so that the reads cannot be optimised away).
template <typename Pop>
std::size_t consume(Pop pop) {
    std::size_t out_of_order = 0;
    StereoFrame frame;
    for (std::size_t i = 0; i < STREAM_FRAMES; ++i) {
        while (!pop(frame)) std::this_thread::yield();
        out_of_order += frame.left != static_cast<float>(i);
    }
    return out_of_order;
}

void count_stream(benchmark::State& state, std::size_t out_of_order) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(STREAM_FRAMES));
    if (out_of_order != 0) state.SkipWithError("frames out of order");
}

// Each end lives with its thread, as in the plug-in: the producer moves into the writing thread.
void BM_FrameRingStream(benchmark::State& state) {
    const Placement placement = stream_placement();
    std::size_t out_of_order = 0;
    bool placed = true;
    for (auto _ : state) {
        auto [producer, consumer] = FrameRing::create(FRAME_RING_CAPACITY);
        placed &= run_placed(
            placement,
            [end = std::move(producer)]() mutable {
                produce([&end](StereoFrame f) { return end.push(f).stored(); });
            },
            [&out_of_order, &end = consumer] {
                out_of_order += consume([&end](StereoFrame& f) {
                    if (auto popped = end.pop()) {
                        f = *popped;
                        return true;
                    }
                    return false;
                });
            });
    }
    count_stream(state, out_of_order);
    label_placement(state, placement, placed);
}
BENCHMARK(BM_FrameRingStream)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(STREAM_REPETITIONS);

void BM_BoostSpscStream(benchmark::State& state) {
    const Placement placement = stream_placement();
    std::size_t out_of_order = 0;
    bool placed = true;
    for (auto _ : state) {
        BoostQueue queue(FRAME_RING_CAPACITY);
        placed &= run_placed(
            placement, [&queue] { produce([&queue](StereoFrame f) { return queue.push(f); }); },
            [&] { out_of_order += consume([&queue](StereoFrame& f) { return queue.pop(f); }); });
    }
    count_stream(state, out_of_order);
    label_placement(state, placement, placed);
}
BENCHMARK(BM_BoostSpscStream)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(STREAM_REPETITIONS);

// Prints, after the table, the ring's stream throughput as a multiple of Boost's: the ratio of
// the medians of the repetitions, with the lowest and highest ratio of two single runs.
class StreamRatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (name != "BM_FrameRingStream" && name != "BM_BoostSpscStream") continue;
            const double time = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians_[name] = time;
            } else if (!run.error_occurred) {
                singles_[name].push_back(time);
                label_ = run.report_label;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ring = medians_.find("BM_FrameRingStream");
        const auto boost = medians_.find("BM_BoostSpscStream");
        if (ring == medians_.end() || boost == medians_.end()) return;
        const auto& r = singles_["BM_FrameRingStream"];
        const auto& b = singles_["BM_BoostSpscStream"];
        if (r.empty() || b.empty()) return;
        // Throughput is frames per time: the ratio of throughputs is Boost's time over the ring's.
        const double median = boost->second / ring->second;
        const double lowest =
            *std::min_element(b.begin(), b.end()) / *std::max_element(r.begin(), r.end());
        const double highest =
            *std::max_element(b.begin(), b.end()) / *std::min_element(r.begin(), r.end());
        std::printf(
            "\nstream throughput, frame ring / Boost spsc_queue (%s): median %.2fx over %zu and "
            "%zu runs, single runs %.2fx to %.2fx\n",
            label_.c_str(), median, r.size(), b.size(), lowest, highest);
    }

  private:
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> singles_;
    std::string label_;
};

}  // namespace

int main(int argc, char** argv) {
    // The repetitions of the two streams take turns in a random order, so that a change in the
    // machine's load during the run reaches both queues alike (a flag given on the command line
    // still wins: it comes later).
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    StreamRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
