// What a header field's name and value may hold, for the fields a request
// brings and the ones a reply sends. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <string_view>

namespace quorvane::http {

// The token characters of HTTP field names, looked up by byte.
inline constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// True for a byte a field name may hold.
inline bool isTokenChar(unsigned char c) { return kTokenChars[c]; }

// True when name is a non-empty token (the characters a field name may hold).
bool validFieldName(std::string_view name);

// True when value holds no control byte other than the tab.
bool validFieldValue(std::string_view value);

}  // namespace quorvane::http
