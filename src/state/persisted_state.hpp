// The state document that the host keeps in its project.
//
// getState writes one compact JSON object with the plug-in's version, its parameter values and
// its persisted fields; setState reads it back. The plug-in declares no parameters and no
// persisted fields, so the written document is always the same 43 bytes for version "0.1.0",
// and a load validates everything it is given and then keeps nothing but the version text.
//
// Reading rules, in short: exactly one JSON value (RFC 8259, UTF-8, no byte-order mark) with
// only JSON whitespace around it. The value is an object whose members `version` (a string,
// optional), `params` and `fields` (both required) may each appear once, and whose other members
// are skipped once they have parsed; or the array [version, params, fields] of exactly three
// elements. Keys are compared after JSON unescaping, so "versio\u006e" is `version`.
// `params` maps identifiers to objects with exactly one member: `f32` (any number), `i32` (an
// integer in the signed 32-bit range, written without fraction or exponent), `bool` or
// `string`. `fields` maps names to strings. Inside `params` and `fields` a repeated key is not
// an error (the last one would count), but every value, earlier ones included, must be valid.
//
// Both functions run wherever the host calls getState/setState ([ui-thread]), touch no shared
// state and never throw: a document that breaks any rule is answered with nullopt, and an
// allocation failure ends the process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelora {

/// What a valid document carries. Declared parameters and persisted fields would be collected
/// here beside the version; with none declared, their entries are validated and dropped.
struct PersistedState {
    std::string version;  // empty when the document has no `version` member

    friend bool operator==(const PersistedState&, const PersistedState&) = default;
};

/// The document for `version` with no parameters and no fields, as compact JSON without any
/// whitespace, byte-order mark or terminator: for "0.1.0" exactly
/// {"version":"0.1.0","params":{},"fields":{}} (43 bytes). Bytes of `version` that are not valid
/// UTF-8 are written as U+FFFD, so the result always reads back.
[[nodiscard]] std::string write_persisted_state(std::string_view version) noexcept;

/// The document in `bytes`, or nullopt when they break any of the reading rules above.
/// Nesting depth is bounded only by the input's size; the parse keeps one bit per open level.
[[nodiscard]] std::optional<PersistedState> read_persisted_state(
    std::span<const std::uint8_t> bytes) noexcept;

}  // namespace pelora
