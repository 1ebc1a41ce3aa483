/*
 * Converts between UTF-8 bytes and code points. decode judges the single sequence at the start of
 * a text, and isValid and repaired step through a whole text by the width it reports. Since that
 * width is at least 1 even for bad input, such loops always advance. encode is the opposite
 * direction and appends to a string.
 */
#include "json/utf8.hpp"

namespace quorvane::json::utf8 {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Width 1 makes the caller resume at the very next byte, which may start a valid sequence.
constexpr Decoded invalidByte{replacementCharacter, 1, false};

}  // namespace

// text must not be empty. The lead byte gives the width and the top bits, and each further byte
// adds six: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
Decoded decode(std::string_view text) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // The permitted range of the second byte narrows for the leads whose
    // shortest forms would otherwise admit overlongs (E0, F0), surrogates
    // (ED) or values above U+10FFFF (F4).
    std::size_t width = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t rune = 0;
    // Starts at C2 because C0 and C1 could only begin overlong forms. They fall through to
    // invalid, as do stray continuation bytes and F5 upwards.
    if (lead >= 0xC2 && lead <= 0xDF) {
        width = 2;
        rune = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        width = 3;
        rune = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        width = 4;
        rune = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return invalidByte;
    }
    if (text.size() < width) {
        return invalidByte;
    }
    // The range lies within 80 to BF, so this is the second byte's continuation check too, and the
    // loop below starts at the third.
    if (at(1) < low || at(1) > high) {
        return invalidByte;
    }
    rune = (rune << 6) | (at(1) & 0x3F);
    for (std::size_t i = 2; i < width; ++i) {
        if (!isContinuation(at(i))) {
            return invalidByte;
        }
        rune = (rune << 6) | (at(i) & 0x3F);
    }
    return {rune, width, true};
}

bool isValid(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Decoded decoded = decode(text.substr(at));
        if (!decoded.valid) return false;
        at += decoded.width;
    }
    return true;
}

// Valid text comes back unchanged. The result can outgrow the reserved size, as one bad byte
// becomes a longer replacement.
std::string repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded decoded = decode(text.substr(at));
        out.append(decoded.valid ? text.substr(at, decoded.width) : replacementText);
        at += decoded.width;
    }
    return out;
}

// Doesn't check rune: the caller must pass no surrogate and nothing above 0x10FFFF. U+00EF becomes
// C3 (0xC0 | 3) and AF (0x80 | 0x2F).
void encode(std::string& out, char32_t rune) {
    if (rune < 0x80) {
        out.push_back(static_cast<char>(rune));
    } else if (rune < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else if (rune < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    }
}

}  // namespace quorvane::json::utf8
