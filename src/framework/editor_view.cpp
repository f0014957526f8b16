/*
 * Shows a plug-in's editor in a native window embedded in the host's parent window, and ties that
 * window to the host's event loop where the platform needs it. Opening the window and receiving
 * the frame are separate host calls, so both end in the same step, which starts the driver once
 * the two are present. The driver refers to the window and to the frame's run loop, so it goes
 * first whenever either is dropped. Scale and size requests need an open window.
 */
#include "framework/editor_view.hpp"

#include <cmath>
#include <cstring>

#include "vst3/linux_run_loop.hpp"

namespace pelora::framework {
namespace {

bool is_type(vst3::FIDString type, const char* name) noexcept {
    return type != nullptr && std::strcmp(type, name) == 0;
}

// Beyond this the window's pixel size stops making sense; such factors are kept, not applied.
constexpr float LARGEST_APPLIED_SCALE = 8.0f;

}  // namespace

EditorView* EditorView::create(EditorDefinition editor) {
    return new EditorView(std::move(editor));
}

EditorView::EditorView(EditorDefinition editor) noexcept : editor_(std::move(editor)) {}

// A host may drop its last reference without calling removed(), so the teardown is repeated here,
// with the frame released last.
EditorView::~EditorView() {
    driver_.reset();
    window_.reset();
    if (frame_ != nullptr) frame_->release();
}

vst3::tresult EditorView::queryInterface(const vst3::TUID queried, void** obj) noexcept {
    return vst3::query_interface(this, queried, obj, vst3::Answer<vst3::IPlugView>{},
                                 vst3::Answer<vst3::IPlugViewContentScaleSupport>{});
}

vst3::uint32 EditorView::addRef() noexcept {
    return references_.add();
}

vst3::uint32 EditorView::release() noexcept {
    const vst3::uint32 left = references_.drop();
    if (left == 0) delete this;
    return left;
}

vst3::tresult EditorView::isPlatformTypeSupported(vst3::FIDString type) noexcept {
    return is_type(type, shell::native_platform_type()) ? vst3::kResultOk : vst3::kResultFalse;
}

// An unknown type is an invalid argument, while a known type of another platform is a plain
// refusal: on an X11 build, an HWND parent gives kResultFalse. A second call while a window is
// open is refused too.
vst3::tresult EditorView::attached(void* parent, vst3::FIDString type) noexcept {
    if (parent == nullptr || type == nullptr) return vst3::kInvalidArgument;
    if (window_ != nullptr) return vst3::kResultFalse;
    const bool known = is_type(type, vst3::kPlatformTypeNSView) ||
                       is_type(type, vst3::kPlatformTypeHWND) ||
                       is_type(type, vst3::kPlatformTypeX11EmbedWindowID);
    if (!known) return vst3::kInvalidArgument;
    if (!is_type(type, shell::native_platform_type())) return vst3::kResultFalse;
    // The window opens at the last scale applied, so a view removed and attached again keeps it.
    window_ = shell::EditorWindow::open(parent, editor_.size, window_scale_, editor_.frame);
    if (window_ == nullptr) return vst3::kResultFalse;
    drive_if_ready();
    return vst3::kResultOk;
}

// The frame is kept, so a later attached() can drive the new window without another setFrame().
vst3::tresult EditorView::removed() noexcept {
    if (window_ == nullptr) return vst3::kResultFalse;
    driver_.reset();  // unregister from the host's loop before the window goes
    window_.reset();
    return vst3::kResultOk;
}

vst3::tresult EditorView::onWheel(float) noexcept {
    return vst3::kNotImplemented;
}
vst3::tresult EditorView::onFocus(vst3::TBool) noexcept {
    return vst3::kNotImplemented;
}
vst3::tresult EditorView::onKeyDown(vst3::char16, vst3::int16, vst3::int16) noexcept {
    return vst3::kResultFalse;
}
vst3::tresult EditorView::onKeyUp(vst3::char16, vst3::int16, vst3::int16) noexcept {
    return vst3::kResultFalse;
}
vst3::tresult EditorView::canResize() noexcept {
    return vst3::kResultFalse;
}

// Reports the size from the editor's definition, with or without a window; it does not follow
// later resizes.
vst3::tresult EditorView::getSize(vst3::ViewRect* size) noexcept {
    if (size == nullptr) return vst3::kInvalidArgument;
    *size = {0, 0, static_cast<vst3::int32>(editor_.size[0]),
             static_cast<vst3::int32>(editor_.size[1])};
    return vst3::kResultOk;
}

vst3::tresult EditorView::onSize(vst3::ViewRect* new_size) noexcept {
    if (new_size == nullptr) return vst3::kInvalidArgument;
    if (new_size->width() < 1 || new_size->height() < 1 || window_ == nullptr)
        return vst3::kResultFalse;
    return window_->resize({new_size->width(), new_size->height()}) ? vst3::kResultOk
                                                                    : vst3::kResultFalse;
}

// Keeps the proposed corner and replaces the extent with the window's current size: with an 800 by
// 600 window, (10, 20, 500, 400) becomes (10, 20, 810, 620).
vst3::tresult EditorView::checkSizeConstraint(vst3::ViewRect* rect) noexcept {
    if (rect == nullptr) return vst3::kInvalidArgument;
    if (rect->width() < 1 || rect->height() < 1 || window_ == nullptr) return vst3::kResultFalse;
    const shell::PixelSize current = window_->size();
    rect->right = rect->left + current.width;
    rect->bottom = rect->top + current.height;
    return vst3::kResultOk;
}

vst3::tresult EditorView::setFrame(vst3::IPlugFrame* frame) noexcept {
    driver_.reset();  // the run loop belonged to the old frame
    // The new frame is referenced before the old one is released, since both may be the same
    // object holding its last reference here.
    if (frame != nullptr) frame->addRef();
    if (frame_ != nullptr) frame_->release();
    frame_ = frame;
    drive_if_ready();
    return vst3::kResultOk;
}

vst3::tresult EditorView::setContentScaleFactor(ScaleFactor factor) noexcept {
    if (window_ == nullptr || !std::isfinite(factor) || factor < 0.0f) return vst3::kResultFalse;
    // With 2 applied, a factor of 10 is stored here and answered with kResultOk, yet the window
    // stays at 2.
    scale_ = factor;
    // A factor of 0 (or an absurd one) is kept as the host said it, but the window keeps the
    // last scale it can be drawn at.
    if (factor > 0.0f && factor <= LARGEST_APPLIED_SCALE) {
        window_scale_ = factor;
        window_->set_scale(factor);
    }
    return vst3::kResultOk;
}

// Does nothing until both window and frame exist, and nothing again once a driver runs, so callers
// need not check the order.
void EditorView::drive_if_ready() {
    if (window_ == nullptr || frame_ == nullptr || driver_ != nullptr) return;
    if (window_->event_fd() < 0) return;  // the platform delivers the window's events itself
    void* loop = nullptr;
    if (frame_->queryInterface(vst3::IRunLoop::iid.data(), &loop) != vst3::kResultOk ||
        loop == nullptr)
        return;  // a frame without a run loop: the window shows its first frame only
    auto* run_loop = static_cast<vst3::IRunLoop*>(loop);
    driver_ = std::make_unique<RunLoopDriver>(*run_loop, *window_);
    run_loop->release();  // the driver keeps its own reference
}

}  // namespace pelora::framework
