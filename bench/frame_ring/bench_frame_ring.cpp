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
// fall into lockstep on shared cache lines by chance, which makes the figure bimodal.
#include <benchmark/benchmark.h>

#include <boost/lockfree/spsc_queue.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "frame_ring/frame_ring.hpp"

namespace {

using pelora::FRAME_RING_CAPACITY;
using pelora::FrameRing;
using pelora::StereoFrame;

constexpr std::size_t BLOCK = 512;
constexpr std::size_t STREAM_FRAMES = 4'000'000;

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
    std::size_t out_of_order = 0;
    for (auto _ : state) {
        auto [producer, consumer] = FrameRing::create(FRAME_RING_CAPACITY);
        std::thread writer([end = std::move(producer)]() mutable {
            produce([&end](StereoFrame f) { return end.push(f).stored(); });
        });
        out_of_order += consume([&end = consumer](StereoFrame& f) {
            if (auto popped = end.pop()) {
                f = *popped;
                return true;
            }
            return false;
        });
        writer.join();
    }
    count_stream(state, out_of_order);
}
BENCHMARK(BM_FrameRingStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoostSpscStream(benchmark::State& state) {
    std::size_t out_of_order = 0;
    for (auto _ : state) {
        BoostQueue queue(FRAME_RING_CAPACITY);
        std::thread writer(
            [&queue] { produce([&queue](StereoFrame f) { return queue.push(f); }); });
        out_of_order += consume([&queue](StereoFrame& f) { return queue.pop(f); });
        writer.join();
    }
    count_stream(state, out_of_order);
}
BENCHMARK(BM_BoostSpscStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
