// Pelora Send wired to the format layer: the instance (src/instance) and its editor (src/editor)
// behind the plug-in interface that the component drives, and the factory that makes them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "editor/editor.hpp"
#include "framework/plugin.hpp"
#include "framework/plugin_factory.hpp"
#include "instance/pelora_stereo_send.hpp"

namespace pelora {

class PeloraSendPlugin final : public framework::Plugin {
  public:
    /// [ui-thread] Constructs the instance, which starts its bridge thread, and its editor.
    PeloraSendPlugin();
    /// The same with the bridge thread started by `launch_bridge` (for tests and benchmarks
    /// that take the ring's consumer end themselves).
    explicit PeloraSendPlugin(const ThreadLauncher& launch_bridge);

    void activate(const framework::BufferConfig& config) noexcept override;
    void deactivate() noexcept override { send_.deactivate(); }
    void process(std::span<const float> left, std::span<const float> right) noexcept override {
        send_.process(left, right);
    }
    [[nodiscard]] std::optional<framework::EditorDefinition> editor() override;
    /// The document of this version (src/state): the instance has no parameters and no persisted
    /// fields, so a load, accepted or not, changes nothing of it.
    [[nodiscard]] std::string state_document() const noexcept override;
    [[nodiscard]] bool load_state_document(
        std::span<const std::uint8_t> document) noexcept override;

    /// [ui-thread] The instance, for tests.
    [[nodiscard]] PeloraStereoSend& instance() noexcept { return send_; }

  private:
    PeloraStereoSend send_;
    // Made once, right after the instance; every view's frame function shares it.
    std::shared_ptr<Editor> editor_;
};

/// [ui-thread] What every view of an instance shows: the editor's fixed size and its frames.
[[nodiscard]] framework::EditorDefinition editor_definition(std::shared_ptr<Editor> editor);

/// [ui-thread] A new Pelora Send with the default bridge thread, for the factory.
[[nodiscard]] std::unique_ptr<framework::Plugin> make_pelora_send();

/// [ui-thread] A new factory for Pelora Send, holding one reference for the caller.
[[nodiscard]] vst3::IPluginFactory* create_plugin_factory();

}  // namespace pelora
