#include "users/password_file_change_output.hpp"

#include <array>

#include "common/ascii.hpp"

namespace quorvane::users {

namespace {

// The UTF-8 forms of the white-space characters beyond ASCII. Each begins
// with a lead byte, so finding one as a prefix or a suffix is the same as
// decoding the first or last character of the text.
constexpr std::array<std::string_view, 19> wideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

enum class Edge { front, back };

// Bytes of white space at that edge of text, 0 when none.
std::size_t spaceWidthAt(std::string_view text, Edge edge) {
    if (text.empty()) return 0;
    if (isAsciiSpace(edge == Edge::front ? text.front() : text.back())) return 1;
    for (std::string_view space : wideSpaces) {
        if (edge == Edge::front ? text.starts_with(space) : text.ends_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

std::string_view trimmedOutput(std::string_view output) {
    while (std::size_t width = spaceWidthAt(output, Edge::front)) output.remove_prefix(width);
    while (std::size_t width = spaceWidthAt(output, Edge::back)) output.remove_suffix(width);
    return output;
}

}  // namespace quorvane::users
