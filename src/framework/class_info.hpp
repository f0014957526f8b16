// The constant parts of what the factory declares about a plug-in's class, beside those of its
// descriptor: shared by the factory's answers and the module-info document written at build time,
// so that the two cannot differ.
#pragma once

#include "vst3/plugin_factory.hpp"

namespace pelora::framework {

/// The SDK version text of the class information.
inline constexpr const char* SDK_VERSION = "VST 3.6.14";
/// The category of an audio processor class.
inline constexpr const char* AUDIO_MODULE_CLASS = "Audio Module Class";
/// The factory's flags: its texts are also given as UTF-16.
inline constexpr vst3::int32 FACTORY_FLAGS = vst3::PFactoryInfo::kUnicode;
/// The class's flags and how many instances a host may make of it.
inline constexpr vst3::uint32 CLASS_FLAGS = vst3::kSimpleModeSupported;
inline constexpr vst3::int32 CLASS_CARDINALITY = vst3::kManyInstances;

}  // namespace pelora::framework
