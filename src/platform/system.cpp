/*
 * Trims a system's error text from its end, then settles the first letter's case.
 */
#include "platform/system.hpp"

#include "common/ascii.hpp"

namespace quorvane::platform {

namespace {

bool isTrailingJunk(char c) { return c == '.' || c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

}  // namespace

std::string asErrorText(std::string text) {
    while (!text.empty() && isTrailingJunk(text.back())) text.pop_back();
    // Text of only junk is empty by now; "RPC" keeps its capitals, "No such" becomes "no such".
    if (!text.empty() && isAsciiUpper(text[0]) && !(text.size() > 1 && isAsciiUpper(text[1])))
        text[0] = asciiLower(text[0]);
    return text;
}

}  // namespace quorvane::platform
