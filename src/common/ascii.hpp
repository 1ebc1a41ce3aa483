// ASCII letter case and hexadecimal digits, for the protocol words and names that compare without
// it: HTTP field names and tokens, host names, file extensions, JSON keys.
// Bytes outside A-Z and a-z, UTF-8 included, are never changed. Pure, safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// text with every ASCII capital letter made small.
inline std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other
// byte.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True when a and b are equal ignoring ASCII letter case.
constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// True when text begins with prefix, ignoring ASCII letter case.
constexpr bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace quorvane
