// The module's factory: Pelora Send's declaration (instance/pelora_send_descriptor.hpp) and the
// plug-in that each createInstance makes.
#pragma once

#include "vst3/plugin_factory.hpp"

namespace pelora {

/// [ui-thread] A new factory for Pelora Send, holding one reference for the caller.
[[nodiscard]] vst3::IPluginFactory* create_plugin_factory();

}  // namespace pelora
