// The host and port of an authority as requests carry it: the Host header,
// an absolute target's authority, or what follows the scheme in an Origin.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace quorvane::address {

struct Authority {
    std::string_view host;  // an IPv6 literal keeps its brackets
    unsigned port = 0;
};

// "host", "host:port", "[v6]" or "[v6]:port", with defaultPort when the port
// is left out (or empty, as in "host:"). Nothing for an empty host, a port
// beyond 65535 or not decimal, or characters that betray a path, user
// information or a second authority. The view points into text.
std::optional<Authority> parseAuthority(std::string_view text, unsigned defaultPort);

}  // namespace quorvane::address
