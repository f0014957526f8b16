// What Pelora Send declares to a host: identity, class identifier, subcategories and the one
// stereo bus layout. The version is the project's own (CMake's project version, handed in as
// PELORA_VERSION by src/instance/CMakeLists.txt).
#pragma once

#include <array>
#include <optional>

#include "framework/plugin_descriptor.hpp"

#ifndef PELORA_VERSION
#error "PELORA_VERSION comes from the build (link the instance library)"
#endif

namespace pelora {

inline constexpr framework::Subcategory PELORA_SEND_SUBCATEGORIES[] = {
    framework::Subcategory::fx, framework::Subcategory::network, framework::Subcategory::stereo};

/// One stereo main bus each way, no auxiliary buses, the default names.
inline constexpr framework::AudioBusLayout PELORA_SEND_BUS_LAYOUTS[] = {{
    .main_input_channels = 2,
    .main_output_channels = 2,
    .aux_input_channels = {},
    .aux_output_channels = {},
    .name = std::nullopt,
    .main_input_name = std::nullopt,
    .main_output_name = std::nullopt,
    .aux_input_names = {},
    .aux_output_names = {},
}};

/// The class identifier: the four words of the ASCII text "PeloraStereoSend" in this platform's
/// layout (vst3::Uid); every host's text form is 50656C6F726153746572656F53656E64.
inline constexpr std::array<unsigned char, 16> PELORA_SEND_CLASS_ID =
    framework::class_id_from_words(0x50656C6F, 0x72615374, 0x6572656F, 0x53656E64);

inline constexpr framework::PluginDescriptor PELORA_SEND = {
    .name = "Pelora Send",
    .vendor = "Pelora",
    .version = PELORA_VERSION,  // also the version written into the saved state
    .vendor_url = "https://pelora.audio",
    .email = "",
    .class_id = PELORA_SEND_CLASS_ID,
    .subcategories = PELORA_SEND_SUBCATEGORIES,
    .bus_layouts = PELORA_SEND_BUS_LAYOUTS,
    .event_input = false,
    .event_output = false,
};

}  // namespace pelora
