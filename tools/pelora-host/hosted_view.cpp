/*
 * Takes an editor view from a controller and carries it from creation to release. create() hands
 * out an object only once the view has given a size of at least 1 by 1 and accepted the platform
 * type; attach() then opens it, and the destructor undoes as much as was done.
 */
#include "tools/pelora-host/hosted_view.hpp"

#include <utility>

namespace pelora::host {

std::unique_ptr<HostedView> HostedView::create(vst3::IEditController& controller,
                                               const char* platform_type, std::string& error) {
    auto view = Ref<vst3::IPlugView>::adopt(controller.createView(vst3::kEditorViewName));
    if (!view) {
        error = "the plug-in has no editor";
        return nullptr;
    }
    vst3::ViewRect size{};
    if (view->getSize(&size) != vst3::kResultOk || size.width() < 1 || size.height() < 1) {
        error = "the editor gave no size";
        return nullptr;
    }
    if (view->isPlatformTypeSupported(platform_type) != vst3::kResultOk) {
        error = std::string("the editor does not embed into ") + platform_type + " parents";
        return nullptr;
    }
    return std::unique_ptr<HostedView>(new HostedView(std::move(view), size, platform_type));
}

// Keeps the platform_type pointer, not a copy, so the string has to outlive this object.
HostedView::HostedView(Ref<vst3::IPlugView> view, vst3::ViewRect size,
                       const char* platform_type) noexcept
    : view_(std::move(view)), size_(size), platform_type_(platform_type) {}

HostedView::~HostedView() {
    (void)view_->setFrame(nullptr);
    // A view that was never attached, or failed to, gets no removed().
    if (attached_) (void)view_->removed();
}

bool HostedView::attach(vst3::IPlugFrame& frame, void* parent, std::string& error) {
    (void)view_->setFrame(&frame);
    if (view_->attached(parent, platform_type_) != vst3::kResultOk) {
        error = "the editor could not open its window";
        return false;
    }
    attached_ = true;
    return true;
}

}  // namespace pelora::host
