/*
 * Decides from the request head alone whether a client is admitted, keeping no state between
 * calls. The request target is reduced to its path and compared with one built from the session
 * code; only when they match is the first Host field looked up, trimmed and compared with the
 * bridge's address. Any mismatch or absent Host ends in refusal.
 */
#include "bridge/admission.hpp"

#include <array>
#include <charconv>

#include "bridge/bridge_service.hpp"

namespace pelora {
namespace http = boost::beast::http;
namespace {

bool is_scheme_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// "scheme://authority" at the front of an absolute-form target, or 0 when the target has none.
std::size_t authority_end(std::string_view target) noexcept {
    const std::size_t colon = target.find("://");
    if (colon == 0 || colon == std::string_view::npos) return 0;
    for (std::size_t i = 0; i < colon; ++i)
        if (!is_scheme_char(target[i])) return 0;
    const std::size_t end = target.find_first_of("/?", colon + 3);
    return end == std::string_view::npos ? target.size() : end;
}

std::string_view trim_optional_whitespace(std::string_view value) noexcept {
    const auto is_ows = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && is_ows(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_ows(value.back())) value.remove_suffix(1);
    return value;
}

}  // namespace

std::string_view request_path(std::string_view target) noexcept {
    if (target.empty() || target.front() != '/') target.remove_prefix(authority_end(target));
    // Without a "?", find gives npos and substr keeps the whole target.
    target = target.substr(0, target.find('?'));
    return target.empty() ? std::string_view("/") : target;
}

Admission admit_request(const http::request_header<>& request, std::uint32_t code) {
    // The largest code, 4294967295, fills all eleven characters; there is no terminator, so the
    // view below takes its length from to_chars.
    std::array<char, 11> expected{'/'};  // "/" and at most ten digits
    const auto [end, ec] =
        std::to_chars(expected.data() + 1, expected.data() + expected.size(), code);
    if (ec != std::errc{}) return Admission::refused;
    const std::string_view expected_path(expected.data(),
                                         static_cast<std::size_t>(end - expected.data()));
    // Nothing is percent-decoded or normalised: for code 12345678, both "/012345678" and
    // "/12345678/" are refused.
    if (request_path({request.target().data(), request.target().size()}) != expected_path)
        return Admission::refused;

    // Field names compare without regard to case; of several Host fields the first one counts.
    const auto host = request.find(http::field::host);
    if (host == request.end()) return Admission::refused;
    const std::string_view value(host->value().data(), host->value().size());
    if (trim_optional_whitespace(value) != BRIDGE_ADDR) return Admission::refused;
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
