// Our own declarations of the VST3 binary interface: basic types, result codes, identifiers and
// FUnknown. Reference parameters of the interface are passed as pointers, so our declarations
// take pointers wherever the host passes something to fill: a host's null is then checkable.
// Binary facts only (identifier bytes, slot order, widths); the names follow the
// interface's own so that host diagnostics read the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vst3 {

using int8 = char;
using char8 = char;
using uint8 = std::uint8_t;
using TBool = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using char16 = char16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using tresult = std::int32_t;
using FIDString = const char*;
using TUID = char[16];

#if defined(_WIN32)
inline constexpr tresult kNoInterface = static_cast<tresult>(0x80004002);
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057);
inline constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001);
inline constexpr tresult kInternalError = static_cast<tresult>(0x80004005);
inline constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFF);
inline constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000E);
#else
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;
#endif

/// A 16-byte interface or class identifier, built from its four 32-bit words.
struct Uid {
    std::array<unsigned char, 16> bytes;

    /// The one account of the identifiers' byte order. Windows hosts read an identifier as a
    /// GUID, so there the first word and the two halves of the second are stored least
    /// significant byte first; Linux and macOS store every word most significant first. Hosts
    /// print and save an identifier as the text of its four words, so one built with from_words
    /// reads the same on every platform, and a project saved on one finds the class on another.
#if defined(_WIN32)
    static constexpr bool GUID_BYTE_ORDER = true;
#else
    static constexpr bool GUID_BYTE_ORDER = false;
#endif

    /// The identifier of the four words as this platform lays it out.
    static constexpr Uid from_words(uint32 l1, uint32 l2, uint32 l3, uint32 l4) noexcept {
        return from_words_in(GUID_BYTE_ORDER, l1, l2, l3, l4);
    }

    /// The identifier of the four words in either byte order (both are testable on any platform).
    static constexpr Uid from_words_in(bool guid_order, uint32 l1, uint32 l2, uint32 l3,
                                       uint32 l4) noexcept {
        Uid uid{};
        auto put = [&uid](std::size_t at, uint32 word, int count, bool low_first) {
            for (int i = 0; i < count; ++i) {
                const int shift = low_first ? 8 * i : 8 * (count - 1 - i);
                uid.bytes[at + static_cast<std::size_t>(i)] =
                    static_cast<unsigned char>(word >> shift);
            }
        };
        put(0, l1, 4, guid_order);
        put(4, l2 >> 16, 2, guid_order);
        put(6, l2 & 0xFFFF, 2, guid_order);
        put(8, l3, 4, false);
        put(12, l4, 4, false);
        return uid;
    }

    /// The text form hosts print and store (presets, projects, moduleinfo.json): 32 upper-case
    /// hex digits of the four words, read back in the order they were laid out. It is the same
    /// on every platform for the same words.
    [[nodiscard]] static std::array<char, 33> text_of(const void* bytes) noexcept {
        return text_in(GUID_BYTE_ORDER, bytes);
    }
    [[nodiscard]] std::array<char, 33> text() const noexcept {
        return text_in(GUID_BYTE_ORDER, bytes.data());
    }

    /// The text form of 16 bytes laid out in either byte order.
    [[nodiscard]] static std::array<char, 33> text_in(bool guid_order, const void* bytes) noexcept {
        const auto* in = static_cast<const unsigned char*>(bytes);
        // Bytes 0-3, 4-5 and 6-7 are read back to front in the GUID layout.
        constexpr std::size_t GUID_READING[16] = {3, 2, 1,  0,  5,  4,  7,  6,
                                                  8, 9, 10, 11, 12, 13, 14, 15};
        constexpr char DIGITS[] = "0123456789ABCDEF";
        std::array<char, 33> out{};
        for (std::size_t i = 0; i < 16; ++i) {
            const unsigned char byte = in[guid_order ? GUID_READING[i] : i];
            out[2 * i] = DIGITS[byte >> 4];
            out[2 * i + 1] = DIGITS[byte & 0x0F];
        }
        return out;
    }

    /// Compares all 16 bytes; the host's pointer need not be aligned.
    [[nodiscard]] bool matches(const void* other) const noexcept {
        return other != nullptr && std::memcmp(bytes.data(), other, bytes.size()) == 0;
    }
    [[nodiscard]] const char* data() const noexcept {
        return reinterpret_cast<const char*>(bytes.data());
    }
};

class FUnknown {
  public:
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
    static constexpr Uid iid = Uid::from_words(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

}  // namespace vst3
