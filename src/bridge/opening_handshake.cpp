#include "bridge/opening_handshake.hpp"

#include <boost/beast/http/rfc7230.hpp>

namespace pelora {
namespace http = boost::beast::http;
namespace {

bool field_has_token(const http::request_header<>& request, http::field name, const char* token) {
    const auto it = request.find(name);
    return it != request.end() && http::token_list{it->value()}.exists(token);
}

}  // namespace

bool is_opening_handshake(const http::request_header<>& request) {
    // HTTP/1.1 is the only version above 1.0 that this message syntax carries.
    if (request.method() != http::verb::get || request.version() != 11) return false;
    if (!field_has_token(request, http::field::upgrade, "websocket") ||
        !field_has_token(request, http::field::connection, "upgrade"))
        return false;
    const auto version = request.find(http::field::sec_websocket_version);
    if (version == request.end() || version->value() != "13") return false;
    const auto key = request.find(http::field::sec_websocket_key);
    return key != request.end() && !key->value().empty() && key->value().size() <= 24;
}

}  // namespace pelora
