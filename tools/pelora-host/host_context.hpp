// The host's side of the calls a plug-in may make back: the context handed to initialize.
#pragma once

#include <atomic>

#include "vst3/host_application.hpp"

namespace pelora::host {

/// [ui-thread] Answers FUnknown and IHostApplication; creates no objects for the plug-in.
/// Lives on the host's stack or in its session; the count only guards against early release.
class HostContext final : public vst3::IHostApplication {
  public:
    vst3::tresult queryInterface(const vst3::TUID interface_id, void** obj) override;
    vst3::uint32 addRef() override { return ++refs_; }
    vst3::uint32 release() override { return --refs_; }
    vst3::tresult getName(vst3::char16* name) override;
    vst3::tresult createInstance(char*, char*, void** obj) override;

  private:
    std::atomic<vst3::uint32> refs_{1};
};

}  // namespace pelora::host
