// The component's editor view: every createView makes a new view bound to the instance's one
// editor (the name is not looked at), and the component keeps a reference to the newest. A
// plug-in without an editor gets no view.
#include "framework/component.hpp"
#include "framework/editor_view.hpp"

#include <utility>

namespace pelora::framework {

vst3::IPlugView* PluginComponent::createView(vst3::FIDString) noexcept {
    if (!editor_) return nullptr;                     // asked once at construction, never changed
    EditorView* view = EditorView::create(*editor_);  // the host's reference
    view->addRef();                                   // and ours
    EditorView* previous = nullptr;
    {
        std::lock_guard lock(hooks_);
        previous = std::exchange(newest_view_, view);
    }
    // Outside the lock: the last reference of a view releases the host's frame.
    if (previous != nullptr) previous->release();
    return view;
}

void PluginComponent::release_newest_view() noexcept {
    if (newest_view_ != nullptr) newest_view_->release();
    newest_view_ = nullptr;
}

}  // namespace pelora::framework
