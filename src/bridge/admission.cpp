#include "bridge/admission.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "bridge/bridge_service.hpp"

namespace pelora {
namespace http = boost::beast::http;
namespace {

bool is_scheme_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Where the authority of an absolute-form target ("scheme://authority...") begins, or npos.
std::size_t authority_begin(std::string_view target) noexcept {
    if (target.empty() || target.front() == '/') return std::string_view::npos;
    const std::size_t colon = target.find("://");
    if (colon == 0 || colon == std::string_view::npos) return std::string_view::npos;
    for (std::size_t i = 0; i < colon; ++i)
        if (!is_scheme_char(target[i])) return std::string_view::npos;
    return colon + 3;
}

std::string_view trim_optional_whitespace(std::string_view value) noexcept {
    const auto is_ows = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && is_ows(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_ows(value.back())) value.remove_suffix(1);
    return value;
}

}  // namespace

std::optional<std::string_view> request_authority(std::string_view target) noexcept {
    const std::size_t begin = authority_begin(target);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::size_t end = target.find_first_of("/?", begin);
    return target.substr(begin, end == std::string_view::npos ? end : end - begin);
}

std::string_view request_path(std::string_view target) noexcept {
    if (const std::optional<std::string_view> authority = request_authority(target))
        target.remove_prefix(static_cast<std::size_t>(authority->data() - target.data()) +
                             authority->size());
    target = target.substr(0, target.find('?'));
    return target.empty() ? std::string_view("/") : target;
}

Admission admit_request(const http::request_header<>& request, std::uint32_t code) {
    // An absolute-form target names the address in place of the Host field (RFC 9112 section
    // 3.2.2), and a client sends both alike: both must be the bridge's.
    const std::string_view target(request.target().data(), request.target().size());
    const std::optional<std::string_view> authority = request_authority(target);
    if (authority && *authority != BRIDGE_ADDR) return Admission::refused;
    // Field names compare without regard to case. Of two Host fields a server cannot tell which
    // one a client meant (RFC 9112 section 3.2): none is taken.
    if (request.count(http::field::host) != 1) return Admission::refused;
    const auto host = request.find(http::field::host);
    const std::string_view value(host->value().data(), host->value().size());
    if (trim_optional_whitespace(value) != BRIDGE_ADDR) return Admission::refused;

    std::array<char, 11> expected{'/'};  // "/" and at most ten digits
    const auto [end, ec] =
        std::to_chars(expected.data() + 1, expected.data() + expected.size(), code);
    if (ec != std::errc{}) return Admission::wrong_code;
    const std::string_view expected_path(expected.data(),
                                         static_cast<std::size_t>(end - expected.data()));
    if (request_path(target) != expected_path) return Admission::wrong_code;
    return Admission::admitted;
}

http::response<http::empty_body> forbidden_response() {
    http::response<http::empty_body> response;
    // Beast writes a version as major times ten plus minor, so 11 is HTTP/1.1.
    response.version(11);
    response.result(http::status::forbidden);
    return response;
}

}  // namespace pelora
