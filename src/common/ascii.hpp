// ASCII character classes, letter case and hexadecimal digits, for the
// protocol words and names that compare without case (HTTP field names and
// tokens, host names, file extensions, JSON keys) and the texts that are
// read or written digit by digit. Only the ASCII bytes named are in a class;
// bytes of 0x80 and above, UTF-8 included, are in none and never changed.
// Pure, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// True for the bytes of each ASCII class; isLowerHexDigit for 0-9 and a-f,
// the digits lowerHexDigit writes.
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiLetter(char c) { return isAsciiUpper(c) || isAsciiLower(c); }
constexpr bool isAsciiAlphanumeric(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }
constexpr bool isLowerHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f'); }
// Space, tab, line feed, vertical tab, form feed and carriage return: C's
// isspace in the "C" locale.
constexpr bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr char asciiLower(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// text with every ASCII capital letter made small.
inline std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other
// byte.
constexpr int hexDigitValue(char c) {
    if (isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digit for value's lowest four bits: 0-9 and a-f (lowerHexDigit), or
// 0-9 and A-F (upperHexDigit).
constexpr char lowerHexDigit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }
constexpr char upperHexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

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
