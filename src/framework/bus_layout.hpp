// The buses a host sees, derived from the plug-in's AudioBusLayout: the main bus first (when it
// has channels), then the auxiliary ones. Pure functions of the layout, [any-thread].
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/plugin_descriptor.hpp"
#include "vst3/audio_processor.hpp"

namespace pelora::framework {

struct BusSpec {
    std::uint32_t channels;
    std::string_view name;
    vst3::BusType type;
};

[[nodiscard]] vst3::int32 audio_bus_count(const AudioBusLayout& layout,
                                          vst3::BusDirection dir) noexcept;
[[nodiscard]] std::optional<BusSpec> audio_bus(const AudioBusLayout& layout, vst3::BusDirection dir,
                                               vst3::int32 index) noexcept;

/// The speaker arrangement of a bus with this many channels: mono, stereo, or the lowest bits.
[[nodiscard]] vst3::SpeakerArrangement arrangement_for(std::uint32_t channels) noexcept;

/// Whether the host's arrangements (one per bus, each with any speakers) fit the layout: as many
/// buses in each direction, each with its bus's channel count.
[[nodiscard]] bool arrangements_fit(const AudioBusLayout& layout,
                                    const vst3::SpeakerArrangement* inputs, vst3::int32 num_ins,
                                    const vst3::SpeakerArrangement* outputs,
                                    vst3::int32 num_outs) noexcept;

}  // namespace pelora::framework
