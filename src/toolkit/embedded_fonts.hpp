// The font files compiled into the binary (generated at build time from the installed
// fonts-dejavu-core files as byte arrays, by embed_fonts.cmake; the fonts are never part of the
// source tree).
#pragma once

#include <span>

namespace pelora::embedded_fonts {

[[nodiscard]] std::span<const unsigned char> dejavu_sans() noexcept;
[[nodiscard]] std::span<const unsigned char> dejavu_sans_mono() noexcept;

}  // namespace pelora::embedded_fonts
