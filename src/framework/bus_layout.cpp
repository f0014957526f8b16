/*
 * Answers bus questions by first reducing the layout to one direction's half, so inputs and
 * outputs share the same indexing code. The count defines which indices are valid, the lookup
 * checks its index against it, and the arrangement check walks each bus through that lookup.
 * Nothing is stored, and bus names are returned as views that do not own their text.
 */
#include "framework/bus_layout.hpp"

#include <bit>

namespace pelora::framework {

using namespace vst3;

namespace {

struct Side {
    std::uint32_t main_channels;
    std::optional<std::string_view> main_name;
    std::string_view default_name;
    std::span<const std::uint32_t> aux_channels;
    std::span<const std::string_view> aux_names;
};

std::optional<Side> side_of(const AudioBusLayout& layout, BusDirection dir) noexcept {
    if (dir == kInput)
        return Side{layout.main_input_channels, layout.main_input_name, "Input",
                    layout.aux_input_channels, layout.aux_input_names};
    if (dir == kOutput)
        return Side{layout.main_output_channels, layout.main_output_name, "Output",
                    layout.aux_output_channels, layout.aux_output_names};
    return std::nullopt;
}

}  // namespace

int32 audio_bus_count(const AudioBusLayout& layout, BusDirection dir) noexcept {
    const auto side = side_of(layout, dir);
    if (!side) return 0;
    return static_cast<int32>((side->main_channels > 0 ? 1u : 0u) + side->aux_channels.size());
}

std::optional<BusSpec> audio_bus(const AudioBusLayout& layout, BusDirection dir,
                                 int32 index) noexcept {
    const auto side = side_of(layout, dir);
    if (!side || index < 0 || index >= audio_bus_count(layout, dir)) return std::nullopt;
    // With a main bus, index 1 becomes auxiliary 0; without one, index 0 already is.
    auto at = static_cast<std::size_t>(index);
    if (side->main_channels > 0) {
        if (at == 0)
            return BusSpec{side->main_channels, side->main_name.value_or(side->default_name),
                           kMain};
        --at;
    }
    // The name list may be shorter than the channel list; buses past its end take the direction's
    // default name.
    const std::string_view name =
        at < side->aux_names.size() ? side->aux_names[at] : side->default_name;
    return BusSpec{side->aux_channels[at], name, kAux};
}

SpeakerArrangement arrangement_for(std::uint32_t channels) noexcept {
    if (channels == 1) return kMono;
    if (channels == 2) return kStereo;
    // Shifting a 64-bit mask by 64 or more is undefined, so such counts get every bit set.
    if (channels >= 64) return ~SpeakerArrangement{0};
    // Six channels give (1 << 6) - 1 = 0x3F; zero channels give an empty mask.
    return (SpeakerArrangement{1} << channels) - 1;
}

bool arrangements_fit(const AudioBusLayout& layout, const SpeakerArrangement* inputs, int32 num_ins,
                      const SpeakerArrangement* outputs, int32 num_outs) noexcept {
    auto side_fits = [&layout](BusDirection dir, const SpeakerArrangement* arrangements,
                               int32 count) {
        // Equal counts keep each index below in range, so the lookup always yields a bus to
        // dereference.
        if (count != audio_bus_count(layout, dir)) return false;
        for (int32 i = 0; i < count; ++i) {
            const auto bus = audio_bus(layout, dir, i);
            if (std::popcount(arrangements[i]) != static_cast<int>(bus->channels)) return false;
        }
        return true;
    };
    return side_fits(kInput, inputs, num_ins) && side_fits(kOutput, outputs, num_outs);
}

}  // namespace pelora::framework
