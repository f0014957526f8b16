// The module-info document (Contents/Resources/moduleinfo.json) that lets a host list the
// plug-in's class without loading its binary. It is written at build time by a program of the
// build machine (src/module/write_module_info.cpp) from the same descriptor and constants the
// factory answers from, so a cross build writes the same document without running its target.
#pragma once

#include <string>

#include "framework/plugin_descriptor.hpp"

namespace pelora::framework {

/// The document for the one class of `descriptor`, as strict JSON (no trailing commas, which
/// some host parsers refuse), ending in a newline.
[[nodiscard]] std::string module_info_json(const PluginDescriptor& descriptor);

}  // namespace pelora::framework
