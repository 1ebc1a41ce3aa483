// Request-target parsing and path cleaning: the pure rules that decide how a
// target is decoded, whether it is canonical, and where a redirect points.
// Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::http {

struct ParsedTarget {
    std::string rawPath;   // as sent, e.g. "/a%20b"
    std::string path;      // decoded, e.g. "/a b"
    std::string rawQuery;  // without the "?"
    std::string authority; // host of an absolute-form target, else empty
};

// Parses origin-form ("/p?q") and absolute-form ("http://h/p?q") targets.
// Nothing for a target that cannot be parsed (an invalid percent-escape, a
// control byte, a target that is neither form). "*" is handled by the caller.
std::optional<ParsedTarget> parseTarget(std::string_view target);

// Decodes %XX escapes; nothing when an escape is invalid.
std::optional<std::string> percentDecode(std::string_view text);

// The canonical form of a decoded path: "//" folded, "." and ".." resolved,
// a trailing "/" kept, always beginning with "/".
std::string cleanPath(std::string_view path);

// Escapes a decoded path for a Location header (bytes outside the path's
// unreserved set become %XX).
std::string escapePath(std::string_view path);

// True when every byte of a Host header (or a target's authority) is one a
// host name, IPv4 or IPv6 literal, zone or port can hold. Empty is valid.
bool validHostText(std::string_view host);

}  // namespace quorvane::http
