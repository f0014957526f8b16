// The component's editor view: where the editor glue plugs in.
#include "framework/component.hpp"

namespace pelora::framework {

vst3::IPlugView* PluginComponent::createView(vst3::FIDString) noexcept {
    std::lock_guard lock(hooks_);
    return make_editor_view();
}

// Until the editor glue is wired, the plug-in has no editor and a host shows its own panel.
vst3::IPlugView* PluginComponent::make_editor_view() {
    return nullptr;
}

}  // namespace pelora::framework
