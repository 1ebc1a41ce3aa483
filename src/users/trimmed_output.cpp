#include "users/trimmed_output.hpp"

#include <array>

namespace quorvane::users {

namespace {

// The UTF-8 forms of the white-space characters beyond ASCII. Each begins
// with a lead byte, so finding one as a prefix or a suffix is the same as
// decoding the first or last character of the text.
constexpr std::array<std::string_view, 18> wideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view ideographicSpace = "\xE3\x80\x80";

bool isAsciiSpace(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// Bytes of white space that text begins with, 0 when none.
std::size_t leadingSpaceWidth(std::string_view text) {
    if (text.empty()) return 0;
    if (isAsciiSpace(text.front())) return 1;
    if (text.starts_with(ideographicSpace)) return ideographicSpace.size();
    for (std::string_view space : wideSpaces) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

// Bytes of white space that text ends with, 0 when none.
std::size_t trailingSpaceWidth(std::string_view text) {
    if (text.empty()) return 0;
    if (isAsciiSpace(text.back())) return 1;
    if (text.ends_with(ideographicSpace)) return ideographicSpace.size();
    for (std::string_view space : wideSpaces) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

std::string_view trimmedOutput(std::string_view output) {
    while (std::size_t width = leadingSpaceWidth(output)) output.remove_prefix(width);
    while (std::size_t width = trailingSpaceWidth(output)) output.remove_suffix(width);
    return output;
}

}  // namespace quorvane::users
