/*
 * Searches and trims header values through views into the caller's text, so nothing is copied and
 * each trimmed result is valid only while that text lives. hasToken looks for a bounded word
 * anywhere in one value, while fieldsContainToken compares whole comma-separated elements across
 * all fields of a name. The value "foo bar" therefore holds the token "bar" for the first and not
 * for the second.
 */
#include "http/header_tokens.hpp"

namespace quorvane::http {

namespace {
bool isTokenBoundary(char c) { return c == ' ' || c == ',' || c == '\t'; }
bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
bool isHeaderSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

template <class IsSpace>
std::string_view trimEnds(std::string_view text, IsSpace isSpace) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}
}  // namespace

std::string_view trimSpaceAndTab(std::string_view value) { return trimEnds(value, isSpaceOrTab); }

std::string_view trimHeaderSpace(std::string_view value) { return trimEnds(value, isHeaderSpace); }

bool hasToken(std::string_view value, std::string_view token) {
    // The size test also keeps the loop's arithmetic within the value.
    if (token.empty() || token.size() > value.size()) return false;
    for (std::size_t start = 0; start + token.size() <= value.size(); ++start) {
        if (start > 0 && !isTokenBoundary(value[start - 1])) continue;
        // In "keep-alive, Upgrade" the token "upgrade" fits at start 12, after a space, with end
        // 19 equal to the value's size.
        const std::size_t end = start + token.size();
        if (end != value.size() && !isTokenBoundary(value[end])) continue;
        if (equalsIgnoreCase(value.substr(start, token.size()), token)) return true;
    }
    return false;
}

bool fieldsContainToken(const Headers& headers, std::string_view name, std::string_view token) {
    for (const auto& [fieldName, value] : headers.fields()) {
        if (!equalsIgnoreCase(fieldName, name)) continue;
        std::string_view rest = value;
        for (;;) {
            const auto comma = rest.find(',');
            // With no comma left, substr takes the whole remainder, so the last element is tested
            // before the loop ends.
            if (equalsIgnoreCase(trimSpaceAndTab(rest.substr(0, comma)), token)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

}  // namespace quorvane::http
