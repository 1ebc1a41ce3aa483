#include "common/ascii.hpp"

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Every byte against the C library's classes in the "C" locale, which are
// ASCII's; bytes of 0x80 and above are in none of them there either.
TEST(AsciiClasses, AgreeWithTheCLocaleForEveryByte) {
    struct Class {
        const char* name;
        bool (*ours)(char);
        int (*theirs)(int);
    };
    const Class classes[] = {
        {"digit", isAsciiDigit, [](int c) { return std::isdigit(c); }},
        {"upper", isAsciiUpper, [](int c) { return std::isupper(c); }},
        {"lower", isAsciiLower, [](int c) { return std::islower(c); }},
        {"letter", isAsciiLetter, [](int c) { return std::isalpha(c); }},
        {"alphanumeric", isAsciiAlphanumeric, [](int c) { return std::isalnum(c); }},
        {"space", isAsciiSpace, [](int c) { return std::isspace(c); }},
        {"lower hex digit", isLowerHexDigit, [](int c) { return std::isxdigit(c) && !std::isupper(c) ? 1 : 0; }},
    };
    for (const Class& each : classes) {
        for (int byte = 0; byte < 256; ++byte) {
            const bool expected = byte < 0x80 && each.theirs(byte) != 0;
            EXPECT_EQ(each.ours(static_cast<char>(byte)), expected) << each.name << ", byte " << byte;
        }
    }
}

TEST(AsciiHexDigits, WriteTheLowFourBitsAndReadBack) {
    const std::string lower = "0123456789abcdef";
    const std::string upper = "0123456789ABCDEF";
    for (unsigned value = 0; value < 16; ++value) {
        EXPECT_EQ(lowerHexDigit(value), lower[value]) << value;
        EXPECT_EQ(upperHexDigit(value), upper[value]) << value;
        EXPECT_EQ(hexDigitValue(lowerHexDigit(value)), static_cast<int>(value)) << value;
        EXPECT_EQ(hexDigitValue(upperHexDigit(value)), static_cast<int>(value)) << value;
        // Only the low four bits count, so a caller may pass a shifted byte or
        // a code unit as it is.
        EXPECT_EQ(lowerHexDigit(value | 0xFFF0u), lower[value]) << value;
        EXPECT_EQ(upperHexDigit(value | 0x70u), upper[value]) << value;
    }
    for (const char other : std::string("gG/:@`\x80\xff")) EXPECT_EQ(hexDigitValue(other), -1) << int(other);
}

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
    EXPECT_EQ(asciiLowered("Content-TYPE: \xC3\x89t\xC3\xA9 Z@[`{"), "content-type: \xC3\x89t\xC3\xA9 z@[`{");
    EXPECT_TRUE(equalsIgnoreCase("Keep-Alive", "kEEP-aLIVE"));
    EXPECT_FALSE(equalsIgnoreCase("@", "`"));  // 0x40 and 0x60 differ by the case bit but are no letters
    EXPECT_FALSE(equalsIgnoreCase("\xC3\x89", "\xC3\xA9"));
    EXPECT_TRUE(startsWithIgnoreCase("GZIP, br", "gzip"));
    EXPECT_FALSE(startsWithIgnoreCase("gz", "gzip"));
}

}  // namespace
}  // namespace quorvane
