// The platform-neutral half of the editor's window. Here: the window's pixel size for a logical
// size and scale, the scale that fits a window, a fingerprint of a frame's draw data (by which a
// frame whose picture is the one already on screen is not painted again) and the drawing of a
// picture into the current GL context. editor_window_common.cpp also defines the members of
// EditorWindow that every platform's file set shares.
#pragma once

#include <array>
#include <cstdint>

#include <imgui.h>

#include "shell/editor_window.hpp"

namespace pelora::shell {

/// Logical points times the scale, rounded, at least one pixel each way.
[[nodiscard]] PixelSize pixels_for(std::array<double, 2> logical, float scale);

/// The scale a window of `size` pixels is drawn at when `scale` is asked for: `scale` itself
/// when the window is at least logical x scale, else the largest scale at which the whole
/// logical size fits into the window (not below SMALLEST_FITTED_SCALE, where text would be
/// unreadable anyway). A window the host did not let grow shows the whole editor.
[[nodiscard]] float fitted_scale(std::array<double, 2> logical, PixelSize size, float scale);
inline constexpr float SMALLEST_FITTED_SCALE = 0.25f;

/// A fingerprint of what a frame would paint: the draw lists' vertices, indices and commands.
/// An idle editor builds the same picture at every repaint it asks for; painting it again is
/// skipped.
[[nodiscard]] std::uint64_t fingerprint(const ImDrawData& data);

/// Clears `pixels` of the current GL context's drawable to the current style's window
/// background and draws `picture` (if any) over it with ImGui's OpenGL 3 renderer.
void clear_and_render(PixelSize pixels, ImDrawData* picture);

}  // namespace pelora::shell
