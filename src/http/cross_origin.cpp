#include "http/cross_origin.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace quorvane::http {

namespace {

struct Authority {
    std::string_view host;  // an IPv6 literal keeps its brackets
    unsigned port = 0;
};

// "host", "host:port", "[v6]" or "[v6]:port", with defaultPort when the port
// is left out. Nothing for an empty host, a bad port or stray characters.
std::optional<Authority> parseAuthority(std::string_view text, unsigned defaultPort) {
    std::string_view host;
    std::string_view rest;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
    } else {
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (host.empty() || host == "[]") return std::nullopt;
    for (char c : host) {
        // Delimiters that have no place in a host name betray a path, user
        // information or a second authority.
        if (c == '/' || c == '@' || c == '?' || c == '#' || c == ' ' || c == '\\') return std::nullopt;
    }

    Authority authority{host, defaultPort};
    if (rest.empty()) return authority;
    if (rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
    // "host:" means the default port, as in a URL.
    if (rest.empty()) return authority;
    if (rest.size() > 5) return std::nullopt;
    unsigned port = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    if (error != std::errc() || end != rest.data() + rest.size() || port > 65535) return std::nullopt;
    authority.port = port;
    return authority;
}

// The authority of an Origin value, which browsers send as
// scheme "://" host [":" port] and nothing else. This service speaks only
// plain HTTP, so an origin of any other scheme is never its own.
std::optional<Authority> parseOrigin(std::string_view origin) {
    constexpr std::string_view scheme = "http://";
    if (origin.size() < scheme.size() || !equalsIgnoreCase(origin.substr(0, scheme.size()), scheme)) {
        return std::nullopt;
    }
    return parseAuthority(origin.substr(scheme.size()), 80);
}

}  // namespace

bool isCrossOriginRequest(const Request& request) {
    if (auto site = request.headers.get("Sec-Fetch-Site")) {
        return *site != "same-origin" && *site != "none";
    }
    auto origin = request.headers.get("Origin");
    if (!origin) return false;

    const auto from = parseOrigin(*origin);
    const auto to = parseAuthority(request.host, 80);
    if (!from || !to) return true;
    return !(equalsIgnoreCase(from->host, to->host) && from->port == to->port);
}

}  // namespace quorvane::http
