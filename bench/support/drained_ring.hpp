// The benchmarks' stand-in for the bridge thread on an instance's ring while a browser is
// connected: it holds the ring's consumer end and empties the ring, with the clock stopped, before
// the timed blocks fill it. A thread draining it beside could not keep up with an unpaced
// producer, and a full ring would time dropped blocks instead of stored ones.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "frame_ring/frame_ring.hpp"

namespace pelora::bench {

class DrainedRing {
  public:
    /// Takes the ring's consumer end, as the bridge thread would.
    void hold(FrameConsumer consumer) { consumer_.emplace(std::move(consumer)); }

    /// Empties the ring; returns how many frames it held.
    std::size_t drain() {
        std::size_t frames = 0;
        while (const std::size_t popped = consumer_->pop(scratch_)) frames += popped;
        return frames;
    }

  private:
    std::optional<FrameConsumer> consumer_;
    std::vector<StereoFrame> scratch_ = std::vector<StereoFrame>(8192);
};

/// Runs `process_block`, which puts one block of `block_frames` frames into the ring of `ring`,
/// once per iteration of `state`, and drains the ring with the clock stopped each time most of a
/// ringful has gone in (so that the pauses cost a few ns a block). Counts the frames as the items
/// processed, and fails the run when any block was not stored whole.
template <class ProcessBlock>
void time_blocks_drained(benchmark::State& state, std::size_t block_frames, DrainedRing& ring,
                         ProcessBlock&& process_block) {
    const std::size_t between_drains = FRAME_RING_CAPACITY / block_frames * 7 / 8;
    std::size_t since_drain = 0;
    std::size_t stored = 0;
    for (auto _ : state) {
        process_block();
        benchmark::ClobberMemory();
        if (++since_drain == between_drains) {
            state.PauseTiming();
            stored += ring.drain();
            since_drain = 0;
            state.ResumeTiming();
        }
    }
    stored += ring.drain();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block_frames));
    if (stored != static_cast<std::size_t>(state.iterations()) * block_frames)
        state.SkipWithError("a block was not stored whole: the figure would time dropped frames");
}

}  // namespace pelora::bench
