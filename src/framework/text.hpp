// Copying our texts into the host's fixed-size character fields: always cut to fit on a
// character boundary, always terminated, the rest of the field zeroed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "framework/plugin_descriptor.hpp"

namespace pelora::framework {

/// UTF-8 into an 8-bit field. A multi-byte sequence that does not fit whole is left out.
void copy_text(std::span<char> field, std::string_view text) noexcept;

/// UTF-8 into a UTF-16 field. Malformed bytes become U+FFFD; a surrogate pair that does not fit
/// whole is left out.
void copy_text(std::span<char16_t> field, std::string_view text) noexcept;

/// The subcategory names joined by "|" in declaration order, e.g. "Fx|Network|Stereo".
[[nodiscard]] std::string join_subcategories(std::span<const Subcategory> subcategories);

}  // namespace pelora::framework
