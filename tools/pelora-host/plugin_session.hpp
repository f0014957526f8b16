// One plug-in instance driven as a host drives it: created through the factory, initialized,
// given a stereo bus arrangement and a processing setup, activated and processing; the same in
// reverse on destruction. Blocks go through the real process() call.
#pragma once

#include <memory>
#include <string>

#include "tools/pelora-host/host_context.hpp"
#include "tools/pelora-host/vst3_ref.hpp"
#include "vst3/audio_processor.hpp"
#include "vst3/component.hpp"
#include "vst3/edit_controller.hpp"
#include "vst3/plugin_factory.hpp"

namespace pelora::host {

struct SessionConfig {
    double sample_rate = 48000.0;
    vst3::int32 max_block = 128;
    vst3::int32 process_mode = vst3::kRealtime;
};

class PluginSession {
  public:
    /// Creates and starts the factory's class 0, or returns null with the reason in `error`.
    [[nodiscard]] static std::unique_ptr<PluginSession> start(vst3::IPluginFactory* factory,
                                                              const SessionConfig& config,
                                                              std::string& error);
    /// Stops processing, deactivates, terminates and releases the instance.
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    /// [audio-thread] One block through process(); `in` and `out` may be the same buffers.
    vst3::tresult process(float* const* in, float* const* out, vst3::int32 frames,
                          vst3::uint64 input_silence = 0) noexcept;
    /// The output bus's silence flags after the last block.
    [[nodiscard]] vst3::uint64 output_silence() const noexcept { return out_bus_.silenceFlags; }

    [[nodiscard]] vst3::IComponent* component() const noexcept { return component_.get(); }
    [[nodiscard]] vst3::IAudioProcessor* processor() const noexcept { return processor_.get(); }
    [[nodiscard]] vst3::IEditController* controller() const noexcept { return controller_.get(); }

  private:
    PluginSession() = default;

    HostContext context_;
    Ref<vst3::IComponent> component_;
    Ref<vst3::IAudioProcessor> processor_;
    Ref<vst3::IEditController> controller_;
    bool initialized_ = false;
    bool active_ = false;
    vst3::AudioBusBuffers in_bus_{};
    vst3::AudioBusBuffers out_bus_{};
    float* in_channels_[2] = {};
    float* out_channels_[2] = {};
    vst3::ProcessData data_{};
};

}  // namespace pelora::host
