#include "http/http_date.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::http {
namespace {

// Seconds may be negative, for times before 1970.
struct FormatCase {
    std::int64_t seconds;
    const char* text;
};

// The interesting rows are the borders. Second -1 must become 23:59:59 on the day before, so the
// day count has to round down and not towards zero. The year 2000 is a leap year although it ends
// a century, and from 253402300800 on the year takes five digits.
TEST(HttpDateFormat, WritesImfFixdateInUtc) {
    const FormatCase cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {-4806623, "Thu, 06 Nov 1969 08:49:37 GMT"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
        {253402300800, "Sat, 01 Jan 10000 00:00:00 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatHttpDate(c.seconds), c.text) << c.seconds;
}

// A file's modification time can be any 64-bit value; at the extremes,
// multiplying the day count back into seconds to find the time of day overflows.
TEST(HttpDateFormat, WritesTheExtremesOfTheRange) {
    // The day that holds INT64_MIN begins 30592 seconds earlier, which does not fit into 64 bits.
    // The time of day therefore has to come from the remainder: -55808 + 86400 = 30592, or
    // 08:29:52.
    const FormatCase cases[] = {
        {INT64_MIN, "Sun, 27 Jan -292277022657 08:29:52 GMT"},
        {INT64_MAX, "Sun, 04 Dec 292277026596 15:30:07 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatHttpDate(c.seconds), c.text) << c.seconds;
}

// Covers the last second of a day (86399) and the leap days of 2000 and 2024, where a slip in
// either direction would show.
TEST(HttpDateFormat, ParsesBackWhatItWrites) {
    for (std::int64_t seconds : {std::int64_t{0}, std::int64_t{1}, std::int64_t{86399}, std::int64_t{784111777},
                                 std::int64_t{951782400}, std::int64_t{1709164800}, std::int64_t{4102444799}}) {
        EXPECT_EQ(parseHttpDate(formatHttpDate(seconds)), seconds) << seconds;
    }
}

// Here nullopt stands for a rejected text. Zero could not, being a valid time.
struct ParseCase {
    const char* text;
    std::optional<std::int64_t> seconds;
};

constexpr std::int64_t kExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDateParse, AcceptsTheThreeForms) {
    // Two-digit years split at 69: "69" is 1969 and gives a negative count, "68" is 2068. A
    // fraction of a second is dropped, so 37.999 is still 37.
    const ParseCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
        {"Sun Nov  6 08:49:37 1994", kExample},
        // Variations the forms allow.
        {"Sun Nov 6 08:49:37 1994", kExample},
        {"Wed Nov 16 08:49:37 1994", 784975777},
        {"sun, 06 NOV 1994 08:49:37 GMT", kExample},
        {"Mon, 06 Nov 1994 08:49:37 GMT", kExample},  // weekday not checked
        {"Sun,   06  Nov 1994 08:49:37 GMT", kExample},
        {"Sun, 06 Nov 1994 8:49:37 GMT", kExample},
        {"Sun, 06 Nov 1994 08:49:37.999 GMT", kExample},
        {"Sunday, 06-Nov-94 08:49:37 UTC", kExample},
        {"Thursday, 06-Nov-69 08:49:37 GMT", -4806623},
        {"Tuesday, 06-Nov-68 08:49:37 GMT", 3119417377},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.seconds) << c.text;
}

TEST(HttpDateParse, RejectsJunkAndImpossibleDates) {
    const char* cases[] = {
        "",
        "junk",
        "784111777",
        " Sun, 06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT ",
        "Sun, 06 Nov 1994 08:49:37 GMTx",
        "Sun, 06 Nov 1994 08:49:37 UTC",  // the fixed form names GMT only
        "Sun, 06 Nov 1994 08:49:37",
        "Sun, 6 Nov 1994 08:49:37 GMT",  // the fixed form pads the day
        "Sun, 06 Nov 94 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49 GMT",
        "Sun, 06 Nov 1994 08:4:37 GMT",
        "Sun, 06 Xyz 1994 08:49:37 GMT",
        "Sun, 31 Nov 1994 08:49:37 GMT",
        "Thu, 29 Feb 1900 00:00:00 GMT",
        "Sun, 00 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 08:49:60 GMT",
        "Sunday, 06-Nov-1994 08:49:37 GMT",
        "Sunday, 06-Nov-94 08:49:37",
        "Sunday, 06-Nov-94 08:49:37 gmt",
        "Sun Nov  6 08:49:37 94",
        "Sun Nov  6 08:49:37 1994 GMT",
        // A number is digits only: no sign, no space within its width.
        "Sun, 06 Nov +994 08:49:37 GMT",
        "Sun, 06 Nov 1994 -8:49:37 GMT",
        "Sun, 06 Nov 1994 08:+9:37 GMT",
        "Sunday, +6-Nov-94 08:49:37 GMT",
        "Sun Nov -6 08:49:37 1994",
        "Sun, 06 Nov 199 08:49:37 GMT",
    };
    for (const char* text : cases) EXPECT_EQ(parseHttpDate(text), std::nullopt) << '"' << text << '"';
}

}  // namespace
}  // namespace quorvane::http
