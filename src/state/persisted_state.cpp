// The state document: the writer, and the reader as a SAX handler over nlohmann/json.
//
// The reader never builds a tree. nlohmann's parser is iterative and hands every token to
// `DocumentReader`, which knows where it is from the nesting depth and two small facts (which
// top-level member it is in, and which kind a parameter value names), so its own state is the
// same size at any depth. Seeing tokens rather than a finished tree is what lets it refuse a
// repeated top-level key and a second member of a parameter value, which a tree would have
// merged away. Returning false from any handler stops the parse; the non-throwing path is
// used throughout (parse_error returns false, nothing here throws but an allocation failure).
#include "state/persisted_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

namespace pelora {
namespace {

using Json = nlohmann::json;

// nlohmann skips a leading byte-order mark by itself, and it takes a zero byte between tokens
// for the end of its input: neither may pass, since the document is exactly one JSON value.
[[nodiscard]] bool has_bom(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

[[nodiscard]] bool has_zero_byte(std::span<const std::uint8_t> bytes) noexcept {
    return std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end();
}

// Which top-level member the parse is in; in the array form, the element's position decides.
enum class Member { Version, Params, Fields, Other };

// Keys compare after unescaping, byte for byte: "Version" or "version " is another member.
[[nodiscard]] Member member_named(const std::string& name) noexcept {
    if (name == "version") return Member::Version;
    if (name == "params") return Member::Params;
    if (name == "fields") return Member::Fields;
    return Member::Other;
}

// What a parameter value's one key names.
enum class ValueKind { F32, I32, Bool, String };

// The token that starts a value: a scalar, or the opening of a container.
enum class Token { Null, Bool, Integer, Float, String, Object, Array };

class DocumentReader {
  public:
    // ---- nlohmann's SAX interface --------------------------------------------------------
    bool null() { return value(Token::Null); }
    bool boolean(bool) { return value(Token::Bool); }
    bool number_integer(Json::number_integer_t n) {
        fits_i32_ = n >= std::numeric_limits<std::int32_t>::min();  // negative: never too big
        return value(Token::Integer);
    }
    bool number_unsigned(Json::number_unsigned_t n) {
        fits_i32_ =
            n <= static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int32_t>::max());
        return value(Token::Integer);
    }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(Token::Float); }
    bool string(Json::string_t& text) {
        if (!value(Token::String)) return false;
        if (depth_ == 1 && member_ == Member::Version) version_ = std::move(text);
        return true;
    }
    bool binary(Json::binary_t&) { return false; }  // only binary formats produce it
    bool start_object(std::size_t) { return open(Token::Object); }
    bool start_array(std::size_t) { return open(Token::Array); }
    bool key(Json::string_t& name);
    bool end_object();
    bool end_array();
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    [[nodiscard]] PersistedState take() { return PersistedState{std::move(version_)}; }

  private:
    bool value(Token token);
    bool open(Token token) {
        if (!value(token)) return false;
        ++depth_;
        return true;
    }
    [[nodiscard]] bool in_params_value() const { return depth_ == 3 && member_ == Member::Params; }
    [[nodiscard]] bool top_value(Token token);
    [[nodiscard]] bool parameter_value(Token token) const;

    std::size_t depth_ = 0;  // open containers around the next token
    bool root_is_array_ = false;
    Member member_ = Member::Other;
    std::size_t array_index_ = 0;  // elements seen so far in the array form
    bool seen_version_ = false, seen_params_ = false, seen_fields_ = false;
    std::size_t kind_members_ = 0;  // members of the current parameter value
    ValueKind kind_ = ValueKind::F32;
    bool fits_i32_ = false;  // of the integer being checked
    std::string version_;
};

bool DocumentReader::value(Token token) {
    switch (depth_) {
        case 0:
            root_is_array_ = token == Token::Array;
            return token == Token::Object || token == Token::Array;
        case 1:
            return top_value(token);
        case 2:  // a `params` or `fields` entry; anything inside another member is skipped
            if (member_ == Member::Params) {
                kind_members_ = 0;
                return token == Token::Object;
            }
            if (member_ == Member::Fields) return token == Token::String;
            return true;
        case 3:
            return member_ != Member::Params || parameter_value(token);
        default:  // only an ignored member's values nest this deep
            return true;
    }
}

bool DocumentReader::top_value(Token token) {
    if (root_is_array_) {
        constexpr Member BY_POSITION[] = {Member::Version, Member::Params, Member::Fields};
        if (array_index_ == std::size(BY_POSITION)) return false;  // a fourth element
        member_ = BY_POSITION[array_index_++];
    }
    switch (member_) {
        case Member::Version:
            return token == Token::String;
        case Member::Params:
        case Member::Fields:
            return token == Token::Object;
        case Member::Other:
            return true;
    }
    return false;
}

bool DocumentReader::parameter_value(Token token) const {
    switch (kind_) {
        case ValueKind::F32:
            return token == Token::Integer || token == Token::Float;
        case ValueKind::I32:
            return token == Token::Integer && fits_i32_;
        case ValueKind::Bool:
            return token == Token::Bool;
        case ValueKind::String:
            return token == Token::String;
    }
    return false;
}

bool DocumentReader::key(Json::string_t& name) {
    if (depth_ == 1) {
        member_ = member_named(name);
        switch (member_) {  // each of the three at most once
            case Member::Version:
                return !std::exchange(seen_version_, true);
            case Member::Params:
                return !std::exchange(seen_params_, true);
            case Member::Fields:
                return !std::exchange(seen_fields_, true);
            case Member::Other:
                return true;
        }
    }
    if (!in_params_value()) return true;  // identifiers and names are not declared: skipped
    if (++kind_members_ > 1) return false;
    if (name == "f32")
        kind_ = ValueKind::F32;
    else if (name == "i32")
        kind_ = ValueKind::I32;
    else if (name == "bool")
        kind_ = ValueKind::Bool;
    else if (name == "string")
        kind_ = ValueKind::String;
    else
        return false;
    return true;
}

bool DocumentReader::end_object() {
    if (in_params_value() && kind_members_ != 1) return false;  // {} names no kind
    if (depth_ == 1 && !(seen_params_ && seen_fields_)) return false;
    --depth_;
    return true;
}

bool DocumentReader::end_array() {
    if (depth_ == 1 && root_is_array_ && array_index_ != 3) return false;
    --depth_;
    return true;
}

}  // namespace

std::string write_persisted_state(std::string_view version) noexcept {
    nlohmann::ordered_json document;
    document["version"] = std::string(version);
    document["params"] = nlohmann::ordered_json::object();  // one entry per declared parameter
    document["fields"] = nlohmann::ordered_json::object();  // one entry per persisted field
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<PersistedState> read_persisted_state(std::span<const std::uint8_t> bytes) noexcept {
    if (has_bom(bytes) || has_zero_byte(bytes)) return std::nullopt;
    DocumentReader reader;
    const bool valid = Json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &reader,
                                       Json::input_format_t::json, /*strict=*/true,
                                       /*ignore_comments=*/false);
    if (!valid) return std::nullopt;
    return reader.take();
}

}  // namespace pelora
