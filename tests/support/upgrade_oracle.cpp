/*
 * Decides from the raw bytes of an HTTP request whether it is a correct upgrade request for a
 * given code. `admissible_request` cuts the head at the first blank line, checks the request line
 * and its target, then unfolds the fields, collects them and counts the three that matter. The
 * helpers keep no state and work on views. Those views point into the caller's bytes, into
 * literals or into the local list of fields, so they must not outlive what they point to.
 */
#include "upgrade_oracle.hpp"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace pelora::testing {
namespace {

// Folds only A to Z, whatever the locale; other bytes must be equal as they stand. Comparing the
// sizes first keeps `b[i]` in range.
bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
}

struct Target {
    std::optional<std::string_view> authority;  // of an absolute-form target
    std::string_view path;
};

Target parts_of(std::string_view target) {
    Target parts;
    if (target.empty() || target.front() != '/') {
        const std::size_t scheme = target.find("://");
        const auto is_scheme = [&] {  // letters, digits, "+", "-" and "." (RFC 3986, leniently)
            for (std::size_t i = 0; i < scheme; ++i) {
                const char c = target[i];
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' &&
                    c != '.')
                    return false;
            }
            return true;
        };
        // `is_scheme` must come last: with `scheme` at npos its loop would run past the end of the
        // target.
        if (scheme != std::string_view::npos && scheme > 0 && is_scheme()) {
            const std::size_t begin = scheme + 3;
            const std::size_t end = target.find_first_of("/?", begin);
            parts.authority = target.substr(begin, end - begin);  // npos - begin: to the end
            target = end == std::string_view::npos ? std::string_view() : target.substr(end);
        }
    }
    target = target.substr(0, target.find('?'));
    parts.path = target.empty() ? std::string_view("/") : target;
    return parts;
}

// Base64 of 16 bytes: 22 digits of the standard alphabet, then "==".
bool is_key_of_16_bytes(std::string_view key) {
    static constexpr std::string_view DIGITS =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The size is tested first because `substr(22)` throws on a key shorter than 22 characters.
    if (key.size() != 24 || key.substr(22) != "==") return false;
    return key.substr(0, 22).find_first_not_of(DIGITS) == std::string_view::npos;
}

// "HTTP/" DIGIT "." DIGIT, 1.1 or later.
bool is_http_1_1_or_later(std::string_view version) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (version.size() != 8 || !version.starts_with("HTTP/") || !digit(version[5]) ||
        version[6] != '.' || !digit(version[7]))
        return false;
    // Digits compare as characters: "HTTP/1.0" fails, "HTTP/1.1" and "HTTP/2.0" pass.
    return version[5] > '1' || (version[5] == '1' && version[7] >= '1');
}

}  // namespace

bool admissible_request(std::string_view bytes, std::uint32_t code) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    // Keeps the "\r\n" of the last line, so that every line in `head` ends with one and the
    // searches below always find it.
    std::string_view head = bytes.substr(0, end + 2);
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    // 4 is "GET " and 9 is " HTTP/x.y". The length test precedes the subtractions, which would
    // wrap round on a shorter line.
    if (!line.starts_with("GET ") || line.size() < 4 + 9 ||
        !is_http_1_1_or_later(line.substr(line.size() - 8)) || line[line.size() - 9] != ' ')
        return false;
    const std::string_view target = line.substr(4, line.size() - 4 - 9);
    const Target parts = parts_of(target);
    // Compares text instead of parsing a number, so for code 7 "/07" and "/+7" are refused and no
    // digits can overflow.
    if (!parts.path.starts_with('/') || parts.path.substr(1) != std::to_string(code)) return false;
    if (parts.authority && *parts.authority != "127.0.0.1:39741") return false;
    // Fields, with any obsolete line folding undone: a line that starts with a space or a tab
    // continues the field before it, joined with a space (RFC 7230, section 3.2.4).
    std::vector<std::string> fields;
    while (!head.empty()) {
        const std::size_t next = head.find("\r\n");
        const std::string_view text = head.substr(0, next);
        head.remove_prefix(next + 2);
        // A folded line right after the request line has no field to continue and is kept as an
        // entry of its own.
        if (!fields.empty() && !text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            fields.back() += ' ';
            fields.back().append(text);
        } else {
            fields.emplace_back(text);
        }
    }
    // Each of these once, with its one right value.
    std::vector<std::string_view> hosts, versions, keys;
    // By reference, since the collected views point into these strings; `fields` must not change
    // from here on.
    for (const std::string& field : fields) {
        const std::size_t colon = field.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view name = std::string_view(field).substr(0, colon);
        const std::string_view value = trimmed(std::string_view(field).substr(colon + 1));
        if (same_letters(name, "host")) hosts.push_back(value);
        if (same_letters(name, "sec-websocket-version")) versions.push_back(value);
        if (same_letters(name, "sec-websocket-key")) keys.push_back(value);
    }
    // Two Host fields are refused even when both hold the right value.
    return hosts.size() == 1 && hosts[0] == "127.0.0.1:39741" && versions.size() == 1 &&
           versions[0] == "13" && keys.size() == 1 && is_key_of_16_bytes(keys[0]);
}

}  // namespace pelora::testing
