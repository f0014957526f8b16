// The component's editor view: every createView makes a new view bound to the instance's one
// editor (the name is not looked at), and the component keeps a reference to the newest. A
// plug-in without an editor gets no view.
#include "framework/component.hpp"
#include "framework/editor_view.hpp"

namespace pelora::framework {

vst3::IPlugView* PluginComponent::createView(vst3::FIDString) noexcept {
    std::lock_guard lock(hooks_);
    return make_editor_view();
}

vst3::IPlugView* PluginComponent::make_editor_view() {
    if (!editor_) return nullptr;
    EditorView* view = EditorView::create(*editor_);  // the host's reference
    view->addRef();                                   // and ours
    release_newest_view();
    newest_view_ = view;
    return view;
}

void PluginComponent::release_newest_view() noexcept {
    if (newest_view_ != nullptr) newest_view_->release();
    newest_view_ = nullptr;
}

}  // namespace pelora::framework
