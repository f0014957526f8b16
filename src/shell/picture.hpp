// A frame's picture: a fingerprint of its draw data (by which a frame whose picture is the one
// already on screen is not painted again) and its drawing into the current GL context.
#pragma once

#include <cstdint>

#include <imgui.h>

#include "shell/surface.hpp"

namespace pelora::shell {

/// A fingerprint of what a frame would paint: the draw lists' vertices, indices and commands.
/// An idle editor builds the same picture at every repaint it asks for; painting it again is
/// skipped.
[[nodiscard]] std::uint64_t fingerprint(const ImDrawData& data);

/// Clears `pixels` of the current GL context's drawable to the current style's window
/// background and draws `picture` (if any) over it with ImGui's OpenGL 3 renderer.
void clear_and_render(PixelSize pixels, ImDrawData* picture);

}  // namespace pelora::shell
