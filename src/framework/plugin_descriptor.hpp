// What a plug-in declares to a host: identity, class identifier, subcategories and its bus
// layouts. All of it is constant for the life of the module; the factory and the component turn
// it into their answers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vst3/funknown.hpp"

namespace pelora::framework {

/// VST3 plug-in type words, in the order a host shows them.
enum class Subcategory { fx, network, stereo };

[[nodiscard]] constexpr std::string_view subcategory_name(Subcategory subcategory) noexcept {
    switch (subcategory) {
        case Subcategory::fx:
            return "Fx";
        case Subcategory::network:
            return "Network";
        case Subcategory::stereo:
            return "Stereo";
    }
    return {};
}

/// One acceptable bus configuration. A channel count of 0 means "no such bus"; absent names
/// read "Input" and "Output".
struct AudioBusLayout {
    std::uint32_t main_input_channels = 0;
    std::uint32_t main_output_channels = 0;
    std::span<const std::uint32_t> aux_input_channels;
    std::span<const std::uint32_t> aux_output_channels;
    std::optional<std::string_view> name;
    std::optional<std::string_view> main_input_name;
    std::optional<std::string_view> main_output_name;
    std::span<const std::string_view> aux_input_names;
    std::span<const std::string_view> aux_output_names;
};

/// A class identifier from its four 32-bit words, laid out as this platform lays out interface
/// identifiers (vst3::Uid says how, and why every platform's hosts then print the same text).
[[nodiscard]] constexpr std::array<unsigned char, 16> class_id_from_words(
    std::uint32_t l1, std::uint32_t l2, std::uint32_t l3, std::uint32_t l4) noexcept {
    return vst3::Uid::from_words(l1, l2, l3, l4).bytes;
}

struct PluginDescriptor {
    std::string_view name;
    std::string_view vendor;
    std::string_view version;
    std::string_view vendor_url;
    std::string_view email;
    std::array<unsigned char, 16> class_id;  // as this platform lays it out, compared byte for byte
    std::span<const Subcategory> subcategories;
    std::span<const AudioBusLayout> bus_layouts;  // the first one is the instance's initial layout
    bool event_input = false;
    bool event_output = false;
};

}  // namespace pelora::framework
