/*
 * Answers a host's questions about the single class and builds its instances. The class-info calls
 * fill the host's structs through two layered templates, so the fields they share come from one
 * place. createInstance checks the identifier, has the maker build a plug-in, wraps it in a
 * component and hands out the interface asked for. After construction, only the reference count
 * changes.
 */
#include "framework/plugin_factory.hpp"

#include <cstring>

#include "framework/component.hpp"
#include "framework/text.hpp"

namespace pelora::framework {

using namespace vst3;

// The subcategories are joined once here, so the class-info calls only copy the result. The
// descriptor itself is held by reference.
PluginFactory::PluginFactory(const PluginDescriptor& descriptor, PluginMaker make)
    : descriptor_(descriptor),
      make_(make),
      subcategories_(join_subcategories(descriptor.subcategories)) {}

tresult PluginFactory::queryInterface(const TUID interface_id, void** obj) noexcept {
    // One object, one chain of single inheritance: every answer is the same pointer.
    return query_interface(this, interface_id, obj, Answer<IPluginFactory3>{},
                           Answer<IPluginFactory2, IPluginFactory3>{},
                           Answer<IPluginFactory, IPluginFactory3>{});
}

uint32 PluginFactory::release() noexcept {
    // The count is kept in a local because no member may be read after the deletion.
    const uint32 left = refs_.drop();
    if (left == 0) delete this;
    return left;
}

tresult PluginFactory::getFactoryInfo(PFactoryInfo* info) noexcept {
    if (info == nullptr) return kInvalidArgument;
    copy_text(info->vendor, descriptor_.vendor);
    copy_text(info->url, descriptor_.vendor_url);
    copy_text(info->email, descriptor_.email);
    info->flags = FACTORY_FLAGS;
    return kResultOk;
}

// The fields that PClassInfo, PClassInfo2 and PClassInfoW share; copy_text picks the width.
template <typename Info>
void fill_class_info(Info& info, const PluginDescriptor& descriptor) noexcept {
    std::memcpy(info.cid, descriptor.class_id.data(), sizeof info.cid);
    info.cardinality = CLASS_CARDINALITY;
    copy_text(info.category, AUDIO_MODULE_CLASS);
    copy_text(info.name, descriptor.name);
}

// Adds the fields that PClassInfo lacks. The joined subcategories come in separately because the
// descriptor holds them only as a list of enum values.
template <typename Info>
void fill_class_info2(Info& info, const PluginDescriptor& descriptor,
                      const std::string& subcategories) noexcept {
    fill_class_info(info, descriptor);
    info.classFlags = CLASS_FLAGS;
    copy_text(info.subCategories, subcategories);
    copy_text(info.vendor, descriptor.vendor);
    copy_text(info.version, descriptor.version);
    copy_text(info.sdkVersion, SDK_VERSION);
}

tresult PluginFactory::getClassInfo(int32 index, PClassInfo* info) noexcept {
    // Index 0 is the one valid class, matching countClasses; any other index, negative ones
    // included, is refused with info left untouched.
    if (info == nullptr || index != 0) return kInvalidArgument;
    fill_class_info(*info, descriptor_);
    return kResultOk;
}

tresult PluginFactory::getClassInfo2(int32 index, PClassInfo2* info) noexcept {
    if (info == nullptr || index != 0) return kInvalidArgument;
    fill_class_info2(*info, descriptor_, subcategories_);
    return kResultOk;
}

tresult PluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) noexcept {
    if (info == nullptr || index != 0) return kInvalidArgument;
    fill_class_info2(*info, descriptor_, subcategories_);
    return kResultOk;
}

tresult PluginFactory::createInstance(FIDString cid, FIDString interface_id, void** obj) noexcept {
    if (cid == nullptr || obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    // The class identifier is raw bytes, not a string: all 16 are compared.
    if (std::memcmp(cid, descriptor_.class_id.data(), descriptor_.class_id.size()) != 0)
        return kInvalidArgument;
    // The new component holds one reference, ours. When queryInterface succeeds the count goes 1,
    // 2, 1 and the host owns what remains; with a null interface_id it goes 1, 0 and *obj stays
    // null.
    auto* component = new PluginComponent(descriptor_, make_());
    const tresult result =
        interface_id == nullptr ? kNoInterface : component->queryInterface(interface_id, obj);
    // Dropping the creation reference tears the instance down again when the host got nothing.
    component->release();
    return result;
}

}  // namespace pelora::framework
