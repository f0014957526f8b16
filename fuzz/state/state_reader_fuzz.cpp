// The state reader on any bytes: it never crashes, and it accepts exactly the documents that a
// second, independent reading accepts.
//
// The second reading parses into a tree (nlohmann's DOM parser) and walks the rules over it.
// An ordinary tree would merge a repeated key into its last value and hide the very cases the
// reader must refuse, so this tree keeps every member in text order, repeats included. Two
// facts of the byte stream that no tree shows are checked on the bytes: a byte-order mark
// (which the parser skips) and a zero byte (which it takes for the end of input; JSON text
// holds none, inside strings it is always escaped).
#include "state/persisted_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace {

// An object type for nlohmann's basic_json that never merges: the DOM parser adds a member
// through operator[], which here always appends.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct EveryMember : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
    using nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>::ordered_map;
    T& operator[](const Key& key) {
        this->emplace_back(key, T{});
        return this->back().second;
    }
};
using Tree = nlohmann::basic_json<EveryMember>;

bool is_i32(const Tree& v) {
    if (v.is_number_unsigned()) {
        return v.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int32_t>::max()};
    }
    if (!v.is_number_integer()) return false;
    const auto n = v.get<std::int64_t>();
    return n >= std::numeric_limits<std::int32_t>::min() &&
           n <= std::numeric_limits<std::int32_t>::max();
}

bool is_parameter_value(const Tree& v) {
    if (!v.is_object() || v.size() != 1) return false;  // repeats count as further members
    const auto& [kind, value] = *v.get_ref<const Tree::object_t&>().begin();
    if (kind == "f32") return value.is_number();
    if (kind == "i32") return is_i32(value);
    if (kind == "bool") return value.is_boolean();
    if (kind == "string") return value.is_string();
    return false;
}

bool is_params(const Tree& v) {
    if (!v.is_object()) return false;
    const auto& members = v.get_ref<const Tree::object_t&>();
    return std::all_of(members.begin(), members.end(),
                       [](const auto& m) { return is_parameter_value(m.second); });
}

bool is_fields(const Tree& v) {
    if (!v.is_object()) return false;
    const auto& members = v.get_ref<const Tree::object_t&>();
    return std::all_of(members.begin(), members.end(),
                       [](const auto& m) { return m.second.is_string(); });
}

// The version a valid document carries, or nullopt when the document breaks a rule.
std::optional<std::string> expected_version(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        return std::nullopt;
    }
    if (std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end()) return std::nullopt;
    const Tree doc = Tree::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::nullopt;

    if (doc.is_array()) {
        if (doc.size() != 3 || !doc[0].is_string() || !is_params(doc[1]) || !is_fields(doc[2])) {
            return std::nullopt;
        }
        return doc[0].get<std::string>();
    }
    if (!doc.is_object()) return std::nullopt;
    const Tree *version = nullptr, *params = nullptr, *fields = nullptr;
    for (const auto& [key, value] : doc.get_ref<const Tree::object_t&>()) {
        const Tree** slot = key == "version"  ? &version
                            : key == "params" ? &params
                            : key == "fields" ? &fields
                                              : nullptr;
        if (slot == nullptr) continue;
        if (*slot != nullptr) return std::nullopt;  // a repeated top-level member
        *slot = &value;
    }
    if (params == nullptr || fields == nullptr || !is_params(*params) || !is_fields(*fields)) {
        return std::nullopt;
    }
    if (version == nullptr) return std::string();
    if (!version->is_string()) return std::nullopt;
    return version->get<std::string>();
}

[[noreturn]] void disagree(const char* what) {
    std::fprintf(stderr, "state reader disagrees with the tree reading: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto state = pelora::read_persisted_state(bytes);
    const auto expected = expected_version(bytes);
    if (state.has_value() != expected.has_value()) {
        disagree(state.has_value() ? "accepted a broken document" : "refused a valid document");
    }
    if (!state) return 0;
    if (state->version != *expected) disagree("kept another version");

    // Whatever version was read, writing it again gives a document that reads back to it.
    const std::string again = pelora::write_persisted_state(state->version);
    const auto* again_bytes = reinterpret_cast<const std::uint8_t*>(again.data());
    const auto reread = pelora::read_persisted_state({again_bytes, again.size()});
    if (!reread || reread->version != state->version)
        disagree("written document did not read back");
    return 0;
}
