#include "http/cross_origin.hpp"

#include <optional>
#include <string_view>

#include "address/authority.hpp"

namespace quorvane::http {

namespace {

// The authority of an Origin value, which browsers send as
// scheme "://" host [":" port] and nothing else. This service speaks only
// plain HTTP, so an origin of any other scheme is never its own.
std::optional<address::Authority> parseOrigin(std::string_view origin) {
    constexpr std::string_view scheme = "http://";
    if (origin.size() < scheme.size() || !equalsIgnoreCase(origin.substr(0, scheme.size()), scheme)) {
        return std::nullopt;
    }
    return address::parseAuthority(origin.substr(scheme.size()), 80);
}

}  // namespace

bool isCrossOriginRequest(const Request& request) {
    if (auto site = request.headers.get("Sec-Fetch-Site")) {
        return *site != "same-origin" && *site != "none";
    }
    auto origin = request.headers.get("Origin");
    if (!origin) return false;

    const auto from = parseOrigin(*origin);
    const auto to = address::parseAuthority(request.host, 80);
    if (!from || !to) return true;
    return !(equalsIgnoreCase(from->host, to->host) && from->port == to->port);
}

}  // namespace quorvane::http
