#include "platform/system.hpp"

namespace quorvane::platform {

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

bool isTrailingJunk(char c) { return c == '.' || c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

}  // namespace

std::string asErrorText(std::string text) {
    while (!text.empty() && isTrailingJunk(text.back())) text.pop_back();
    if (!text.empty() && isUpper(text[0]) && !(text.size() > 1 && isUpper(text[1])))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace quorvane::platform
