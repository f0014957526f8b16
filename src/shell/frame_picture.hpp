// What every platform's window shell shares about the picture: the window's pixel size for a
// logical size and scale, and a fingerprint of a frame's draw data, by which a frame whose
// picture is the one already on screen is not painted again.
#pragma once

#include <array>
#include <cstdint>

#include <imgui.h>

#include "shell/editor_window.hpp"

namespace pelora::shell {

/// Logical points times the scale, rounded, at least one pixel each way.
[[nodiscard]] PixelSize pixels_for(std::array<double, 2> logical, float scale);

/// A fingerprint of what a frame would paint: the draw lists' vertices, indices and commands.
/// An idle editor builds the same picture at every repaint it asks for; painting it again is
/// skipped.
[[nodiscard]] std::uint64_t fingerprint(const ImDrawData& data);

}  // namespace pelora::shell
