#include "framework/plug_view.hpp"

#include <cmath>
#include <cstring>

#include "vst3/linux_run_loop.hpp"

namespace pelora::framework {
namespace {

bool is_type(vst3::FIDString type, const char* name) noexcept {
    return type != nullptr && std::strcmp(type, name) == 0;
}

// Beyond this the window's pixel size stops making sense. In points (NSView) such factors are
// kept, not applied; in pixels they are refused, as the view's size follows the factor there.
constexpr float LARGEST_APPLIED_SCALE = 8.0f;

// A host that sets another factor from inside every resizeView is asked this often at most.
constexpr int MOST_SIZE_REQUESTS = 4;

bool view_counts_pixels() noexcept {
    return shell::host_size_unit() == shell::SizeUnit::pixels;
}

vst3::ViewRect rect_of(shell::PixelSize size) noexcept {
    return {0, 0, size.width, size.height};
}

}  // namespace

PlugView* PlugView::create(EditorDefinition editor) {
    return new PlugView(std::move(editor));
}

PlugView::PlugView(EditorDefinition editor) noexcept : editor_(std::move(editor)) {}

PlugView::~PlugView() {
    driver_.reset();
    window_.reset();
    if (frame_ != nullptr) frame_->release();
}

vst3::tresult PlugView::queryInterface(const vst3::TUID queried, void** obj) noexcept {
    return vst3::query_interface(this, queried, obj, vst3::Answer<vst3::IPlugView>{},
                                 vst3::Answer<vst3::IPlugViewContentScaleSupport>{});
}

vst3::uint32 PlugView::addRef() noexcept {
    return references_.add();
}

vst3::uint32 PlugView::release() noexcept {
    const vst3::uint32 left = references_.drop();
    if (left == 0) delete this;
    return left;
}

vst3::tresult PlugView::isPlatformTypeSupported(vst3::FIDString type) noexcept {
    return is_type(type, shell::native_platform_type()) ? vst3::kResultOk : vst3::kResultFalse;
}

vst3::tresult PlugView::attached(void* parent, vst3::FIDString type) noexcept {
    if (parent == nullptr || type == nullptr) return vst3::kInvalidArgument;
    if (window_ != nullptr) return vst3::kResultFalse;
    const bool known = is_type(type, vst3::kPlatformTypeNSView) ||
                       is_type(type, vst3::kPlatformTypeHWND) ||
                       is_type(type, vst3::kPlatformTypeX11EmbedWindowID);
    if (!known) return vst3::kInvalidArgument;
    if (!is_type(type, shell::native_platform_type())) return vst3::kResultFalse;
    window_ = shell::ToolkitWindow::open(parent, editor_.size, window_scale_, editor_.frame);
    if (window_ == nullptr) return vst3::kResultFalse;
    // A factor that came after the host last heard the view's size: the host's window has the
    // size it heard, and the editor is shown whole in that until the host sizes it anew.
    if (view_counts_pixels() && host_heard_ && *host_heard_ != window_->size())
        (void)window_->resize(*host_heard_);
    drive_if_ready();
    return vst3::kResultOk;
}

vst3::tresult PlugView::removed() noexcept {
    if (window_ == nullptr) return vst3::kResultFalse;
    driver_.reset();  // unregister from the host's loop before the window goes
    window_.reset();
    return vst3::kResultOk;
}

vst3::tresult PlugView::onWheel(float) noexcept {
    return vst3::kNotImplemented;
}
vst3::tresult PlugView::onFocus(vst3::TBool) noexcept {
    return vst3::kNotImplemented;
}
vst3::tresult PlugView::onKeyDown(vst3::char16, vst3::int16, vst3::int16) noexcept {
    return vst3::kResultFalse;
}
vst3::tresult PlugView::onKeyUp(vst3::char16, vst3::int16, vst3::int16) noexcept {
    return vst3::kResultFalse;
}
vst3::tresult PlugView::canResize() noexcept {
    return vst3::kResultFalse;
}

vst3::tresult PlugView::getSize(vst3::ViewRect* size) noexcept {
    if (size == nullptr) return vst3::kInvalidArgument;
    *size = rect_of(view_size());
    host_heard_ = view_size();
    return vst3::kResultOk;
}

vst3::tresult PlugView::onSize(vst3::ViewRect* new_size) noexcept {
    if (new_size == nullptr) return vst3::kInvalidArgument;
    if (new_size->width() < 1 || new_size->height() < 1 || window_ == nullptr)
        return vst3::kResultFalse;
    if (asking_host_) sized_by_host_ = true;
    host_heard_ = shell::PixelSize{new_size->width(), new_size->height()};
    return window_->resize(*host_heard_) ? vst3::kResultOk : vst3::kResultFalse;
}

vst3::tresult PlugView::checkSizeConstraint(vst3::ViewRect* rect) noexcept {
    if (rect == nullptr) return vst3::kInvalidArgument;
    if (rect->width() < 1 || rect->height() < 1 || window_ == nullptr) return vst3::kResultFalse;
    // The one size this view takes: in pixels the scaled size, whatever the host let the
    // window have so far; in points the window's own.
    const shell::PixelSize accepted = view_counts_pixels() ? view_size() : window_->size();
    rect->right = rect->left + accepted.width;
    rect->bottom = rect->top + accepted.height;
    return vst3::kResultOk;
}

vst3::tresult PlugView::setFrame(vst3::IPlugFrame* frame) noexcept {
    driver_.reset();  // the run loop belonged to the old frame
    if (frame != nullptr) frame->addRef();
    if (frame_ != nullptr) frame_->release();
    frame_ = frame;
    drive_if_ready();
    return vst3::kResultOk;
}

vst3::tresult PlugView::setContentScaleFactor(ScaleFactor factor) noexcept {
    if (!view_counts_pixels()) return set_points_scale(factor);
    if (!std::isfinite(factor) || !(factor > 0.0f) || factor > LARGEST_APPLIED_SCALE)
        return vst3::kResultFalse;
    scale_ = factor;
    window_scale_ = factor;  // also for the next attached()
    if (window_ != nullptr) {
        window_->set_scale(factor);
        ask_host_for_size();  // may end this view: nothing of it is touched after
    }
    return vst3::kResultOk;
}

vst3::tresult PlugView::set_points_scale(ScaleFactor factor) noexcept {
    if (window_ == nullptr || !std::isfinite(factor) || factor < 0.0f) return vst3::kResultFalse;
    scale_ = factor;
    // A factor of 0 (or an absurd one) is kept as the host said it, but the window keeps the
    // last scale it can be drawn at.
    if (factor > 0.0f && factor <= LARGEST_APPLIED_SCALE) {
        window_scale_ = factor;
        window_->set_scale(factor);
    }
    return vst3::kResultOk;
}

shell::PixelSize PlugView::view_size() const noexcept {
    if (!view_counts_pixels())  // whole points, truncated
        return {static_cast<int>(editor_.size[0]), static_cast<int>(editor_.size[1])};
    return shell::pixels_for(editor_.size, window_scale_);
}

void PlugView::ask_host_for_size() noexcept {
    // Called again from inside the host's resizeView (a host that sets the factor from there):
    // the request already running asks once more when the host's call has returned.
    if (asking_host_) {
        ask_again_ = true;
        return;
    }
    asking_host_ = true;
    addRef();  // the host may release the view from inside its call
    for (int round = 0; round < MOST_SIZE_REQUESTS; ++round) {
        ask_again_ = false;
        if (window_ == nullptr || frame_ == nullptr) break;
        const shell::PixelSize wanted = view_size();
        if (window_->size() == wanted) break;
        sized_by_host_ = false;
        vst3::ViewRect rect = rect_of(wanted);
        vst3::IPlugFrame* frame = frame_;
        frame->addRef();  // a setFrame from inside the call must not end it under us
        const vst3::tresult answer = frame->resizeView(this, &rect);
        frame->release();
        // Most hosts call onSize from inside resizeView; one that agrees without it has made
        // room for the size it agreed to, and the window takes it.
        if (answer == vst3::kResultOk && !sized_by_host_ && !ask_again_ && window_ != nullptr) {
            host_heard_ = wanted;
            (void)window_->resize(wanted);
        }
        if (!ask_again_) break;
    }
    asking_host_ = false;
    release();
}

void PlugView::drive_if_ready() {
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
