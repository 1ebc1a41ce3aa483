#include "address/authority.hpp"

#include <optional>

#include "common/decimal.hpp"

namespace quorvane::address {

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
    const std::optional<unsigned> port = parseDecimal<unsigned>(rest);
    if (!port || *port > 65535) return std::nullopt;
    authority.port = *port;
    return authority;
}

}  // namespace quorvane::address
