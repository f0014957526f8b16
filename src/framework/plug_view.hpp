// The plug-in view that the host embeds: one per createView call, bound to the instance's one
// editor. It answers the host's IPlugView and IPlugViewContentScaleSupport calls, owns the
// window while attached, and, where the shell's windows need the host's loop, drives it from the
// host's run loop once it has both a frame and a window (hosts call setFrame before or after
// attached, and do not always clear it).
//
// Display scale. Whether the host's rects count pixels or points is the shell's
// (shell::host_size_unit()). In pixels the view's size is the logical size x the host's content
// scale factor, before and after attached(); a new factor while attached is asked of the host
// through IPlugFrame::resizeView, and the window takes the size the host gives with onSize.
// Until then, or if the host refuses, the window shows the whole editor in the size it has; so
// does a window opened after a factor that the host set once it had asked getSize (it opens at
// the size the host heard, and is never asked for from inside attached()). In points the size
// stays the logical one and the window's backing scale rules.
//
// Platform types: the one the shell of this build names (shell::native_platform_type(), e.g.
// "X11EmbedWindowID"). The other platforms' types are refused without creating anything. Every
// call comes on the host's UI thread [ui-thread]; only the reference count may be touched from
// any thread [any-thread]. Every host call is noexcept: an allocation failure ends the process,
// as in the component, instead of unwinding into the host.
#pragma once

#include <memory>
#include <optional>

#include "framework/plugin.hpp"
#include "framework/run_loop_driver.hpp"
#include "shell/toolkit_window.hpp"
#include "vst3/plug_view.hpp"
#include "vst3/ref_count.hpp"

namespace pelora::framework {

class PlugView final : public vst3::IPlugView, public vst3::IPlugViewContentScaleSupport {
  public:
    /// A new view with one reference, owned by the caller (createView hands it to the host).
    [[nodiscard]] static PlugView* create(EditorDefinition editor);

    [[nodiscard]] bool window_open() const noexcept { return window_ != nullptr; }
    [[nodiscard]] const shell::ToolkitWindow* window() const noexcept { return window_.get(); }
    [[nodiscard]] float scale() const noexcept { return scale_; }

    // FUnknown [any-thread] for the count, [ui-thread] for queries.
    vst3::tresult queryInterface(const vst3::TUID queried, void** obj) noexcept override;
    vst3::uint32 addRef() noexcept override;
    vst3::uint32 release() noexcept override;

    // IPlugView [ui-thread]
    vst3::tresult isPlatformTypeSupported(vst3::FIDString type) noexcept override;
    vst3::tresult attached(void* parent, vst3::FIDString type) noexcept override;
    vst3::tresult removed() noexcept override;
    vst3::tresult onWheel(float distance) noexcept override;
    vst3::tresult onKeyDown(vst3::char16 key, vst3::int16 key_code,
                            vst3::int16 modifiers) noexcept override;
    vst3::tresult onKeyUp(vst3::char16 key, vst3::int16 key_code,
                          vst3::int16 modifiers) noexcept override;
    vst3::tresult getSize(vst3::ViewRect* size) noexcept override;
    vst3::tresult onSize(vst3::ViewRect* new_size) noexcept override;
    vst3::tresult onFocus(vst3::TBool state) noexcept override;
    vst3::tresult setFrame(vst3::IPlugFrame* frame) noexcept override;
    vst3::tresult canResize() noexcept override;
    vst3::tresult checkSizeConstraint(vst3::ViewRect* rect) noexcept override;

    // IPlugViewContentScaleSupport [ui-thread]
    vst3::tresult setContentScaleFactor(ScaleFactor factor) noexcept override;

  private:
    explicit PlugView(EditorDefinition editor) noexcept;
    ~PlugView();
    void drive_if_ready();
    // The host's factor where the view counts points (NSView): kept, and drawn at if it can be.
    vst3::tresult set_points_scale(ScaleFactor factor) noexcept;
    // What getSize answers: in pixels the logical size x the factor, in points the logical size.
    [[nodiscard]] shell::PixelSize view_size() const noexcept;
    // Asks the host's frame for view_size() (resizeView) while the window has another size;
    // outside any call of ours into the host. May release the last reference to the view.
    void ask_host_for_size() noexcept;

    const EditorDefinition editor_;
    vst3::RefCount references_;
    vst3::IPlugFrame* frame_ = nullptr;  // referenced
    std::unique_ptr<shell::ToolkitWindow> window_;
    std::unique_ptr<RunLoopDriver> driver_;  // destroyed before the window
    float scale_ = 1.0f;                     // as the host last set it
    float window_scale_ = 1.0f;              // the last factor a window can be drawn at
    bool asking_host_ = false;               // inside our call of the host's resizeView
    bool ask_again_ = false;                 // the factor changed during that call
    bool sized_by_host_ = false;             // the host called onSize during that call
    // The view's size as the host last heard it (getSize, onSize, an agreed resizeView).
    std::optional<shell::PixelSize> host_heard_;
};

}  // namespace pelora::framework
