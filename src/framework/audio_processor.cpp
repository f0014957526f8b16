// The component's processor side: bus arrangements, processing setup and the process call.
#include "framework/component.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "framework/audio_thread_probe.hpp"
#include "framework/bus_layout.hpp"

namespace pelora::framework {

using namespace vst3;

namespace {

ProcessMode process_mode_of(int32 mode) noexcept {
    switch (mode) {
        case kPrefetch:
            return ProcessMode::prefetch;
        case kOffline:
            return ProcessMode::offline;
        default:
            return ProcessMode::realtime;
    }
}

// The host's double rate as the float the activation hook takes; beyond float's range it
// saturates instead of becoming infinite.
float rate_as_float(double rate) noexcept {
    if (std::isnan(rate)) return 0.0f;
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(rate, -largest, largest));
}

// The first two channel pointers of a bus, or null when the bus cannot carry a stereo block.
float* const* stereo_channels(const AudioBusBuffers* buses, int32 count) noexcept {
    if (buses == nullptr || count < 1) return nullptr;
    const AudioBusBuffers& main = buses[0];
    if (main.numChannels < 2 || main.channelBuffers32 == nullptr) return nullptr;
    if (main.channelBuffers32[0] == nullptr || main.channelBuffers32[1] == nullptr) return nullptr;
    return main.channelBuffers32;
}

}  // namespace

tresult PluginComponent::setBusArrangements(SpeakerArrangement* inputs, int32 num_ins,
                                            SpeakerArrangement* outputs, int32 num_outs) noexcept {
    if (num_ins < 0 || num_outs < 0 || inputs == nullptr || outputs == nullptr)
        return kInvalidArgument;
    for (const AudioBusLayout& layout : descriptor_.bus_layouts) {
        if (arrangements_fit(layout, inputs, num_ins, outputs, num_outs)) {
            std::lock_guard lock(hooks_);
            layout_ = &layout;
            return kResultOk;
        }
    }
    return kResultFalse;
}

tresult PluginComponent::getBusArrangement(BusDirection dir, int32 index,
                                           SpeakerArrangement* arr) noexcept {
    if (arr == nullptr) return kInvalidArgument;
    std::lock_guard lock(hooks_);
    const auto bus = audio_bus(*layout_, dir, index);
    if (!bus) return kInvalidArgument;
    *arr = arrangement_for(bus->channels);
    return kResultOk;
}

tresult PluginComponent::canProcessSampleSize(int32 size) noexcept {
    return size == kSample32 ? kResultOk : kResultFalse;
}

tresult PluginComponent::setupProcessing(ProcessSetup* setup) noexcept {
    if (setup == nullptr) return kInvalidArgument;
    if (setup->symbolicSampleSize != kSample32) return kResultFalse;  // 64-bit is never taken
    std::lock_guard lock(hooks_);
    next_config_ = {rate_as_float(setup->sampleRate),
                    static_cast<std::uint32_t>(std::max(setup->maxSamplesPerBlock, 0)),
                    process_mode_of(setup->processMode)};
    return kResultOk;
}

// [audio-thread][rt-safe] No lock: see the note on threads in component.hpp.
tresult PluginComponent::process(ProcessData* data) noexcept {
#if PELORA_AUDIO_THREAD_GUARD
    const AudioThreadProbe probe;  // only in the bundle of the real-time proof (tests/host_rt)
#endif
    if (data == nullptr || data->numSamples <= 0 || data->symbolicSampleSize != kSample32)
        return kResultOk;
    float* const* in = stereo_channels(data->inputs, data->numInputs);
    float* const* out = stereo_channels(data->outputs, data->numOutputs);
    if (in == nullptr || out == nullptr) return kResultOk;
    const auto frames = static_cast<std::size_t>(data->numSamples);
    // The output is always the input: a host with separate buffers gets a copy, flags included.
    for (int channel = 0; channel < 2; ++channel) {
        if (out[channel] != in[channel])
            std::memmove(out[channel], in[channel], frames * sizeof(float));
    }
    data->outputs[0].silenceFlags = data->inputs[0].silenceFlags & 0b11u;
    if (active_.load(std::memory_order_acquire))
        plugin_->process(std::span<const float>(out[0], frames),
                         std::span<const float>(out[1], frames));
    return kResultOk;
}

}  // namespace pelora::framework
