/*
 * Turns UTF-8 text into fixed-size character fields and joins subcategory names into one string.
 * Both copy_text() overloads clear the field first and then fill at most its size minus one units,
 * so the terminator is already in place wherever they stop. The 8-bit overload measures sequences
 * by their lead bytes and copies the bytes unchanged, while the UTF-16 one takes each code point
 * from decode().
 */
#include "framework/text.hpp"

#include <algorithm>
#include <cstdint>

namespace pelora::framework {
namespace {

// Length of the UTF-8 sequence that starts with `lead`, or 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong forms of ASCII, and F5 upwards would pass U+10FFFF, so
    // neither range counts as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Decodes one code point at `at`, advancing it; malformed input yields U+FFFD and one byte.
char32_t decode(std::string_view text, std::size_t& at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = sequence_length(lead);
    if (length == 1) return static_cast<char32_t>(text[at++]);
    if (length == 0 || at + length > text.size()) {
        ++at;
        return U'\uFFFD';
    }
    char32_t code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        // Only the lead is consumed, so the byte that broke the sequence is read afresh: E2 41 42
        // gives U+FFFD, 'A', 'B'.
        if ((next & 0xC0) != 0x80) {
            ++at;
            return U'\uFFFD';
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++at;
        return U'\uFFFD';
    }
    at += length;
    return code;
}

}  // namespace

void copy_text(std::span<char> field, std::string_view text) noexcept {
    if (field.empty()) return;
    std::fill(field.begin(), field.end(), '\0');
    const std::size_t room = field.size() - 1;
    std::size_t used = 0;
    while (used < text.size()) {
        std::size_t length = sequence_length(static_cast<unsigned char>(text[used]));
        if (length == 0) length = 1;
        if (used + length > room) break;
        used += length;
    }
    // A sequence cut off by the end of the text can push `used` past it, hence the min.
    std::copy_n(text.begin(), std::min(used, text.size()), field.begin());
}

void copy_text(std::span<char16_t> field, std::string_view text) noexcept {
    if (field.empty()) return;
    std::fill(field.begin(), field.end(), u'\0');
    const std::size_t room = field.size() - 1;
    std::size_t out = 0;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t code = decode(text, at);
        if (code < 0x10000) {
            if (out + 1 > room) break;
            field[out++] = static_cast<char16_t>(code);
        } else {
            if (out + 2 > room) break;
            const char32_t offset = code - 0x10000;
            // U+1F600 has offset 0xF600, which splits into 0xD83D and 0xDE00.
            field[out++] = static_cast<char16_t>(0xD800 + (offset >> 10));
            field[out++] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        }
    }
}

std::string join_subcategories(std::span<const Subcategory> subcategories) {
    std::string joined;
    for (const Subcategory subcategory : subcategories) {
        if (!joined.empty()) joined += '|';
        joined += subcategory_name(subcategory);
    }
    return joined;
}

}  // namespace pelora::framework
