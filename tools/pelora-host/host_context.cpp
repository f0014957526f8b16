/*
 * Answers a plug-in's questions about its host; each successful interface query adds a reference
 * that the caller must release.
 */
#include "tools/pelora-host/host_context.hpp"

#include <algorithm>
#include <string_view>

namespace pelora::host {

vst3::tresult HostContext::queryInterface(const vst3::TUID interface_id, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    if (!vst3::FUnknown::iid.matches(interface_id) &&
        !vst3::IHostApplication::iid.matches(interface_id))
        return vst3::kNoInterface;
    *obj = static_cast<vst3::IHostApplication*>(this);
    addRef();
    return vst3::kResultOk;
}

vst3::tresult HostContext::getName(vst3::char16* name) {
    if (name == nullptr) return vst3::kInvalidArgument;
    constexpr std::u16string_view host_name = u"pelora-host";
    // The caller's buffer must hold 128 units. The 11 of the name leave 117 zeros, which terminate
    // it.
    std::fill_n(name, 128, u'\0');
    std::copy(host_name.begin(), host_name.end(), name);
    return vst3::kResultOk;
}

vst3::tresult HostContext::createInstance(char*, char*, void** obj) {
    // Clears the result so that no stale pointer is left beside the refusal.
    if (obj != nullptr) *obj = nullptr;
    return vst3::kResultFalse;
}

}  // namespace pelora::host
