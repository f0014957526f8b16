/*
 * Adapts the format layer's hooks to the instance in send_. Activation is passed on to it, while
 * the editor and the state document are answered here. The editor is built from the status that
 * send_ shares, so send_ has to stay declared before editor_.
 */
#include "module/pelora_send_plugin.hpp"

#include "framework/audio_thread_probe.hpp"
#include "framework/plugin_factory.hpp"
#include "module/pelora_send_descriptor.hpp"
#include "state/persisted_state.hpp"

namespace pelora {

PeloraSendPlugin::PeloraSendPlugin() : PeloraSendPlugin(PeloraStereoSend::start_thread) {}

PeloraSendPlugin::PeloraSendPlugin(const ThreadLauncher& launch_bridge)
    : send_(launch_bridge), editor_(std::make_shared<Editor>(send_.share_status())) {
#if PELORA_AUDIO_THREAD_GUARD
    framework::announce_instance(send_.share_status()->session_code);  // tests/host_rt only
#endif
}

void PeloraSendPlugin::activate(const framework::BufferConfig& config) noexcept {
    // The mode shrinks to one flag: realtime and prefetch both arrive as offline = false.
    send_.activate({.sample_rate = config.sample_rate,
                    .offline = config.mode == framework::ProcessMode::offline});
}

std::optional<framework::EditorDefinition> PeloraSendPlugin::editor() {
    return editor_definition(editor_);
}

std::string PeloraSendPlugin::state_document() const noexcept {
    return write_persisted_state(PELORA_SEND.version);
}

bool PeloraSendPlugin::load_state_document(std::span<const std::uint8_t> document) noexcept {
    return read_persisted_state(document).has_value();
}

framework::EditorDefinition editor_definition(std::shared_ptr<Editor> editor) {
    // The closure holds its own reference, so the editor stays alive as long as a copy of this
    // frame function does, even after the plug-in is gone.
    return {{EDITOR_WIDTH, EDITOR_HEIGHT},
            [editor = std::move(editor)](toolkit::FrameRequests& requests) {
                editor->frame(requests);
            }};
}

std::unique_ptr<framework::Plugin> make_pelora_send() {
    return std::make_unique<PeloraSendPlugin>();
}

vst3::IPluginFactory* create_plugin_factory() {
    return new framework::PluginFactory(PELORA_SEND, make_pelora_send);
}

}  // namespace pelora
