// The cost of building the largest audio message, beside a bare copy of its 16388 bytes into a
// buffer that already exists: the difference is the allocation and the rate in front.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bridge/audio_message.hpp"

namespace {

using pelora::MAX_FRAMES_PER_MESSAGE;
using pelora::StereoFrame;

constexpr std::size_t MESSAGE_BYTES = 4 + sizeof(StereoFrame) * MAX_FRAMES_PER_MESSAGE;

void BM_EncodeAudioMessage2048(benchmark::State& state) {
    const std::vector<StereoFrame> frames(MAX_FRAMES_PER_MESSAGE, StereoFrame{0.25f, -0.25f});
    for (auto _ : state) {
        auto message = pelora::encode_audio_message(48000, frames);
        benchmark::DoNotOptimize(message.bytes().data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(MESSAGE_BYTES));
}
BENCHMARK(BM_EncodeAudioMessage2048);

void BM_Memcpy16388(benchmark::State& state) {
    const std::vector<unsigned char> source(MESSAGE_BYTES, 0x3E);
    std::vector<unsigned char> target(MESSAGE_BYTES);
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.data());
        std::memcpy(target.data(), source.data(), MESSAGE_BYTES);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(MESSAGE_BYTES));
}
BENCHMARK(BM_Memcpy16388);

}  // namespace

BENCHMARK_MAIN();
