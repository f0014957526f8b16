/*
 * Writes the JSON text that describes the plug-in's factory and its single class, combining the
 * descriptor's texts with the shared class constants. The parts are built first, then placed in
 * one document.
 */
#include "framework/module_info.hpp"

#include <nlohmann/json.hpp>

#include "framework/class_info.hpp"

namespace pelora::framework {

std::string module_info_json(const PluginDescriptor& descriptor) {
    // Hosts' parsers refuse unknown keys and need every key of the factory's flags.
    using Json = nlohmann::ordered_json;
    using vst3::PFactoryInfo;
    Json subcategories = Json::array();
    for (const Subcategory subcategory : descriptor.subcategories)
        subcategories.push_back(subcategory_name(subcategory));
    // The class identifier's text form is every platform's (vst3::Uid says why the bytes differ).
    const auto cid = vst3::Uid::text_of(descriptor.class_id.data());
    // Each flag is written as a boolean, the unset ones included: with FACTORY_FLAGS at kUnicode,
    // the first is true and the other two false.
    const Json flags = {
        {"Unicode", (FACTORY_FLAGS & PFactoryInfo::kUnicode) != 0},
        {"Classes Discardable", (FACTORY_FLAGS & PFactoryInfo::kClassesDiscardable) != 0},
        {"Component Non Discardable",
         (FACTORY_FLAGS & PFactoryInfo::kComponentNonDiscardable) != 0},
    };
    const Json factory_info = {{"Vendor", descriptor.vendor},
                               {"URL", descriptor.vendor_url},
                               {"E-Mail", descriptor.email},
                               {"Flags", flags}};
    const Json plugin_class = {
        {"CID", cid.data()},
        {"Category", AUDIO_MODULE_CLASS},
        {"Name", descriptor.name},
        {"Vendor", descriptor.vendor},
        {"Version", descriptor.version},
        {"SDKVersion", SDK_VERSION},
        {"Sub Categories", subcategories},
        {"Class Flags", CLASS_FLAGS},
        {"Cardinality", CLASS_CARDINALITY},
        {"Snapshots", Json::array()},
    };
    // The ordered JSON type keeps keys in insertion order, so the order of these assignments is
    // the order in the text.
    Json document = Json::object();
    document["Name"] = descriptor.name;
    document["Version"] = descriptor.version;
    document["Factory Info"] = factory_info;
    // The explicit array call keeps the one class inside a list; plain braces around a single
    // value could be taken as a copy of it.
    document["Classes"] = Json::array({plugin_class});
    // Indents by two spaces; dump throws if a descriptor text is not valid UTF-8.
    return document.dump(2) + "\n";
}

}  // namespace pelora::framework
