// The plug-in's view as pelora-host's editor hosts hold it, whatever the window system: created
// and asked for its size and its platform type, then attached into the host's parent as the
// reference host does it (setFrame first), and detached again (setFrame(null), removed()) and
// released before the host's window goes. [ui-thread]
#pragma once

#include <memory>
#include <string>

#include "tools/pelora-host/vst3_ref.hpp"
#include "vst3/edit_controller.hpp"
#include "vst3/plug_view.hpp"

namespace pelora::host {

class HostedView {
  public:
    /// A new view of `controller` with a size, that embeds into parents of `platform_type`; null
    /// with the reason in `error` otherwise.
    [[nodiscard]] static std::unique_ptr<HostedView> create(vst3::IEditController& controller,
                                                            const char* platform_type,
                                                            std::string& error);
    ~HostedView();
    HostedView(const HostedView&) = delete;
    HostedView& operator=(const HostedView&) = delete;

    [[nodiscard]] const vst3::ViewRect& size() const noexcept { return size_; }

    /// Hands the view `frame`, then `parent`; false with the reason in `error` when the view
    /// does not open in it.
    [[nodiscard]] bool attach(vst3::IPlugFrame& frame, void* parent, std::string& error);

  private:
    HostedView(Ref<vst3::IPlugView> view, vst3::ViewRect size, const char* platform_type) noexcept;

    Ref<vst3::IPlugView> view_;
    vst3::ViewRect size_;
    const char* platform_type_;
    bool attached_ = false;
};

}  // namespace pelora::host
