/*
 * Hands the factory the descriptor and a maker function instead of a plug-in, since constructing a
 * PeloraStereoSend starts its bridge thread at once.
 */
#include "module/pelora_send_factory.hpp"

#include <memory>

#include "framework/plugin_factory.hpp"
#include "instance/pelora_send_descriptor.hpp"
#include "instance/pelora_stereo_send.hpp"

namespace pelora {
namespace {

std::unique_ptr<framework::Plugin> make_pelora_send() {
    return std::make_unique<PeloraStereoSend>();
}

}  // namespace

vst3::IPluginFactory* create_plugin_factory() {
    return new framework::PluginFactory(PELORA_SEND, make_pelora_send);
}

}  // namespace pelora
