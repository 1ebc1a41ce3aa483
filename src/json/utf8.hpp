// UTF-8 decoding and encoding shared by the reader and the writer. A byte
// that does not start a valid sequence (a stray continuation byte, an
// overlong form, an encoded surrogate, a value above U+10FFFF or a sequence
// cut short) counts as one invalid byte of its own, so callers replace each
// such byte with U+FFFD. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::json::utf8 {

inline constexpr char32_t replacementCharacter = 0xFFFD;
inline constexpr std::string_view replacementText = "\xEF\xBF\xBD";

struct Decoded {
    char32_t rune;      // replacementCharacter when the byte was invalid
    std::size_t width;  // bytes consumed: 1 to 4, and 1 for an invalid byte
    bool valid;
};

// Decodes the sequence that starts text[0]; requires !text.empty().
Decoded decode(std::string_view text);

// True when every byte of text is part of a valid sequence.
bool isValid(std::string_view text);

// The text with each invalid byte replaced by U+FFFD.
std::string repaired(std::string_view text);

// Appends the UTF-8 form of rune; requires a scalar value (no surrogate, at
// most U+10FFFF).
void encode(std::string& out, char32_t rune);

}  // namespace quorvane::json::utf8
