#include "http/header_tokens.hpp"

namespace quorvane::http {

namespace {
bool isTokenBoundary(char c) { return c == ' ' || c == ',' || c == '\t'; }

std::string_view trimSpaceAndTab(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}
}  // namespace

bool hasToken(std::string_view value, std::string_view token) {
    if (token.empty() || token.size() > value.size()) return false;
    for (std::size_t start = 0; start + token.size() <= value.size(); ++start) {
        if (start > 0 && !isTokenBoundary(value[start - 1])) continue;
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
            if (equalsIgnoreCase(trimSpaceAndTab(rest.substr(0, comma)), token)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

}  // namespace quorvane::http
