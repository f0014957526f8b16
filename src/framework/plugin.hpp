// The plug-in as the format layer drives it: what a concrete plug-in implements so that the
// component (src/framework) can run it in a VST3 host. The format layer knows no concrete
// plug-in; src/instance implements one and src/module names it to the factory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "shell/toolkit_window.hpp"

namespace pelora::framework {

/// The host's processing mode, as VST3 numbers it.
enum class ProcessMode : std::int32_t { realtime = 0, prefetch = 1, offline = 2 };

/// What the host's last setupProcessing said, handed to the activation hook.
struct BufferConfig {
    float sample_rate = 0.0f;
    std::uint32_t max_block_length = 0;
    ProcessMode mode = ProcessMode::realtime;
};

/// The editor every view of one instance shows: its fixed logical size in points (physical
/// pixels are points times the scale) and the function that lays out one frame.
struct EditorDefinition {
    std::array<double, 2> size{};
    shell::FrameFunction frame;
};

/// One instance. The component serialises every call but process() under its own lock; process()
/// is never concurrent with activate() or deactivate() (see component.hpp).
class Plugin {
  public:
    /// [ui-thread] Stops whatever the instance runs (it may block until its threads end).
    virtual ~Plugin() = default;

    /// [activation-thread] Activation with the last setup, and deactivation.
    virtual void activate(const BufferConfig& config) noexcept = 0;
    virtual void deactivate() noexcept = 0;

    /// [audio-thread][rt-safe] One block of the main bus's two channels, after the output has
    /// become the input; called only while active.
    virtual void process(std::span<const float> left, std::span<const float> right) noexcept = 0;

    /// [ui-thread] Asked once, right after construction: the editor, or none (createView then
    /// answers null).
    [[nodiscard]] virtual std::optional<EditorDefinition> editor() = 0;

    /// [ui-thread] The state document for the host's project, as the bytes to store.
    [[nodiscard]] virtual std::string state_document() const noexcept = 0;

    /// [ui-thread] A document from the host's project: true when the plug-in takes it, false
    /// when it refuses it, leaving the instance as it was.
    [[nodiscard]] virtual bool load_state_document(
        std::span<const std::uint8_t> document) noexcept = 0;

  protected:
    Plugin() = default;
    Plugin(const Plugin&) = default;
    Plugin& operator=(const Plugin&) = default;
};

/// [ui-thread] A new instance for the factory's createInstance.
using PluginMaker = std::unique_ptr<Plugin> (*)();

}  // namespace pelora::framework
