// The module's factory: the plug-in's one class, described from its PluginDescriptor, and the
// creation of its instances with its PluginMaker.
//
// [ui-thread] Hosts call the factory on their main thread. Each GetPluginFactory call gets a
// factory of its own; it keeps nothing between calls and shares nothing with other factories.
#pragma once

#include <string>

#include "framework/class_info.hpp"
#include "framework/plugin.hpp"
#include "framework/plugin_descriptor.hpp"
#include "vst3/plugin_factory.hpp"
#include "vst3/ref_count.hpp"

namespace pelora::framework {

class PluginFactory final : public vst3::IPluginFactory3 {
  public:
    /// The descriptor must outlive the factory and every instance (it is a constant).
    PluginFactory(const PluginDescriptor& descriptor, PluginMaker make);

    vst3::tresult queryInterface(const vst3::TUID interface_id, void** obj) noexcept override;
    vst3::uint32 addRef() noexcept override { return refs_.add(); }
    vst3::uint32 release() noexcept override;

    vst3::tresult getFactoryInfo(vst3::PFactoryInfo* info) noexcept override;
    vst3::int32 countClasses() noexcept override { return 1; }
    vst3::tresult getClassInfo(vst3::int32 index, vst3::PClassInfo* info) noexcept override;
    /// Constructs an instance only for our class identifier.
    vst3::tresult createInstance(vst3::FIDString cid, vst3::FIDString interface_id,
                                 void** obj) noexcept override;
    vst3::tresult getClassInfo2(vst3::int32 index, vst3::PClassInfo2* info) noexcept override;
    vst3::tresult getClassInfoUnicode(vst3::int32 index, vst3::PClassInfoW* info) noexcept override;
    vst3::tresult setHostContext(vst3::FUnknown*) noexcept override { return vst3::kResultOk; }

    // ------------------------------------------------------------------------------------------
  private:
    ~PluginFactory() = default;

    vst3::RefCount refs_;
    const PluginDescriptor& descriptor_;
    const PluginMaker make_;
    const std::string subcategories_;
};

}  // namespace pelora::framework
