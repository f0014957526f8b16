// A fingerprint of what a frame would paint, so that a window shell can skip painting a picture
// that is already on screen: an idle editor builds the same picture eight times a second.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace pelora::toolkit {

/// FNV-1a over the draw data's size, scale, vertices, indices and commands.
[[nodiscard]] std::uint64_t picture_fingerprint(const ImDrawData& data);

}  // namespace pelora::toolkit
