// What the tests that click and look at the editor in a host's window know of its layout at
// scale 1 (the editor's headless tests pin the button's size and centring).
#pragma once

#include "png_file.hpp"

namespace pelora::testing_host {

/// The middle of the editor's button.
inline constexpr int BUTTON_X = 180;
inline constexpr int BUTTON_Y = 177;

/// The status line's accent colour, #7AF1B9; the rest of the editor is the dark theme.
inline constexpr Rgb ACCENT{0x7A, 0xF1, 0xB9};

}  // namespace pelora::testing_host
