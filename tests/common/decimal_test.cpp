/*
 * Reads a table of texts with parseDecimal into a signed 64-bit, an unsigned and an 8-bit type,
 * and compares each result with the row's own expectation. A second part, sharing nothing with the
 * table, holds maxDecimalChars and maxHexChars against the lengths std::to_chars writes for
 * extreme values, so a wrong width shows up as a failed test.
 */
#include "common/decimal.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// An empty optional says that the type must refuse the text, so one row can accept for a wide type
// and refuse for a narrow one: "256" gives 256, 256 and nothing.
struct DecimalCase {
    std::string_view text;
    std::optional<std::int64_t> asInt64;
    std::optional<unsigned> asUnsigned;
    std::optional<std::uint8_t> asByte;
};

void PrintTo(const DecimalCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

constexpr auto none = std::nullopt;

class ParseDecimal : public testing::TestWithParam<DecimalCase> {};

TEST_P(ParseDecimal, ReadsTheWholeTextOrNothing) {
    const DecimalCase& c = GetParam();
    EXPECT_EQ(parseDecimal<std::int64_t>(c.text), c.asInt64);
    EXPECT_EQ(parseDecimal<unsigned>(c.text), c.asUnsigned);
    EXPECT_EQ(parseDecimal<std::uint8_t>(c.text), c.asByte);
}

// The generated names use the row's index because texts such as "-1" or "" cannot form a valid
// test name. Inserting a row renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDecimal,
    testing::Values(
        DecimalCase{"0", 0, 0u, 0}, DecimalCase{"7", 7, 7u, 7}, DecimalCase{"007", 7, 7u, 7},
        DecimalCase{"255", 255, 255u, 255}, DecimalCase{"256", 256, 256u, none},
        DecimalCase{"4294967295", 4294967295, 4294967295u, none}, DecimalCase{"4294967296", 4294967296, none, none},
        DecimalCase{"9223372036854775807", INT64_MAX, none, none},
        DecimalCase{"9223372036854775808", none, none, none},
        DecimalCase{"-9223372036854775808", INT64_MIN, none, none},
        DecimalCase{"-9223372036854775809", none, none, none},
        DecimalCase{"99999999999999999999999", none, none, none},
        // A sign only as a signed type reads it, and never "+".
        DecimalCase{"-1", -1, none, none}, DecimalCase{"-0", 0, none, none}, DecimalCase{"+1", none, none, none},
        DecimalCase{"-", none, none, none}, DecimalCase{"--1", none, none, none},
        // Nothing but digits, anywhere in the text.
        DecimalCase{"", none, none, none}, DecimalCase{" 1", none, none, none}, DecimalCase{"1 ", none, none, none},
        DecimalCase{"1x", none, none, none}, DecimalCase{"0x1f", none, none, none},
        DecimalCase{"1.0", none, none, none}, DecimalCase{"1e3", none, none, none},
        DecimalCase{"\xD9\xA3", none, none, none},  // ARABIC-INDIC DIGIT THREE
        DecimalCase{std::string_view("1\0", 2), none, none, none}),
    [](const testing::TestParamInfo<DecimalCase>& info) { return "case" + std::to_string(info.index); });

// The stated widths are the longest std::to_chars really writes.
template <class T>
std::size_t longestDecimal() {
    // The longest text written here has 20 characters, so to_chars cannot run out of room.
    std::array<char, 64> out{};
    // For a signed type the minimum is the longest text, as it has a minus sign on top of the
    // digits: -128 takes 4 characters where 127 takes 3.
    const T extreme = std::is_signed_v<T> ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    return static_cast<std::size_t>(std::to_chars(out.data(), out.data() + out.size(), extreme).ptr - out.data());
}

template <class T>
std::size_t longestHex() {
    // Used with unsigned types, whose maximum has every hex digit set: 255 becomes "ff", 2
    // characters, since to_chars adds no "0x".
    std::array<char, 64> out{};
    return static_cast<std::size_t>(
        std::to_chars(out.data(), out.data() + out.size(), std::numeric_limits<T>::max(), 16).ptr - out.data());
}

TEST(DecimalWidths, AreTheLongestTextsOfEachType) {
    EXPECT_EQ(maxDecimalChars<std::int8_t>, longestDecimal<std::int8_t>());
    EXPECT_EQ(maxDecimalChars<std::uint8_t>, longestDecimal<std::uint8_t>());
    EXPECT_EQ(maxDecimalChars<int>, longestDecimal<int>());
    EXPECT_EQ(maxDecimalChars<unsigned>, longestDecimal<unsigned>());
    EXPECT_EQ(maxDecimalChars<std::int64_t>, longestDecimal<std::int64_t>());
    EXPECT_EQ(maxDecimalChars<std::uint64_t>, longestDecimal<std::uint64_t>());
    EXPECT_EQ(maxHexChars<std::uint8_t>, longestHex<std::uint8_t>());
    EXPECT_EQ(maxHexChars<std::uint16_t>, longestHex<std::uint16_t>());
    EXPECT_EQ(maxHexChars<std::uint64_t>, longestHex<std::uint64_t>());
}

}  // namespace
}  // namespace quorvane
