/*
 * Checks how a Range header and a body size become parts to send, and how a part is written as a
 * Content-Range value. Parsing has three outcomes: a list of parts, an empty list when nothing is
 * selected or the header is to be ignored, and an error that tells a malformed header from one
 * lying wholly outside the body. The tables cover these outcomes one by one and call the parser
 * directly, with no server or file.
 */
#include "http/byte_range.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::http {
namespace {

// Each expected range is a start and a length, not a first and last byte: "bytes=5-" of 10 bytes
// is {5, 5}.
struct AcceptedCase {
    const char* header;
    std::int64_t size;
    std::vector<ByteRange> ranges;
};

// Ends beyond the body are cut to it: of 10 bytes, "0-20" and the suffix "-15" both give {0, 10}.
// Parts keep the order of the header and are neither sorted nor merged.
TEST(ByteRange, SelectsTheAskedParts) {
    const AcceptedCase cases[] = {
        {"", 10, {}},
        {"bytes=", 10, {}},
        {"bytes=         ", 10, {}},
        {"bytes= , , ,   ", 10, {}},
        {"bytes=0-0", 10, {{0, 1}}},
        {"bytes=-1", 10, {{9, 1}}},
        {"bytes=5-", 10, {{5, 5}}},
        {"bytes=0-", 10, {{0, 10}}},
        {"bytes=0-9", 10, {{0, 10}}},
        {"bytes=0-20", 10, {{0, 10}}},
        {"bytes=-5", 10, {{5, 5}}},
        {"bytes=-15", 10, {{0, 10}}},
        {"bytes=0-1,3-4", 10, {{0, 2}, {3, 2}}},
        {"bytes= 0 - 1", 10, {{0, 2}}},
        {"bytes=\t0-1\t", 10, {{0, 2}}},
        {"bytes=+2-+4", 10, {{2, 3}}},  // a number may carry a plus sign
        {"bytes=0-9223372036854775807", 10, {{0, 10}}},
        {"bytes=15-,0-5", 10, {{0, 6}}},  // the part beyond the end is dropped
        {"bytes=-0,0-1", 10, {{0, 2}}},   // an empty suffix selects nothing
        {"bytes=1-2,5-", 10, {{1, 2}, {5, 5}}},
        {"bytes=-2 , 7-", 11, {{9, 2}, {7, 4}}},
        {"bytes=0-0 ,2-2, 7-", 11, {{0, 1}, {2, 1}, {7, 4}}},
        {"bytes=   1 -2   ,  4- 5, 7 - 8 , ,,", 11, {{1, 2}, {4, 2}, {7, 2}}},
        {"bytes=0-499", 10000, {{0, 500}}},
        {"bytes=-500", 10000, {{9500, 500}}},
        {"bytes=0-0,-1", 10000, {{0, 1}, {9999, 1}}},
        {"bytes=500-700,601-999", 10000, {{500, 201}, {601, 399}}},  // overlaps are kept
    };
    for (const auto& c : cases) {
        auto parsed = parseRangeHeader(c.header, c.size);
        // An empty list still counts as success, so ok() alone does not mean that a part was
        // selected.
        ASSERT_TRUE(parsed.ok()) << c.header << ": " << parsed.error();
        EXPECT_EQ(parsed->ranges, c.ranges) << c.header;
    }
}

struct RefusedCase {
    const char* header;
    std::int64_t size;
    std::string_view error;
};

// One malformed part refuses the whole header, as in "0-2,5-4", although its first part is good. A
// part outside the body is an error only when no other part selects anything: "-0" alone fails,
// but "-0,0-1" is accepted above.
TEST(ByteRange, RefusesMalformedAndNonOverlappingRanges) {
    const RefusedCase cases[] = {
        {"bytes=1-0", 10, kInvalidRange},
        {"bytes=x", 10, kInvalidRange},
        {"items=0-1", 10, kInvalidRange},
        {"Bytes=0-1", 10, kInvalidRange},
        {"bytes 0-1", 10, kInvalidRange},
        {"bytes=7", 10, kInvalidRange},
        {"bytes= 7 ", 10, kInvalidRange},
        {"bytes=0-2,5-4", 10, kInvalidRange},
        {"bytes=+-4", 10, kInvalidRange},
        {"bytes=0-+-4", 10, kInvalidRange},
        {"bytes=++1-2", 10, kInvalidRange},
        {"bytes=0-9223372036854775808", 10, kInvalidRange},
        {"bytes=--5,4--3", 10, kInvalidRange},
        {"bytes=-", 10, kInvalidRange},
        {"bytes=A-", 10, kInvalidRange},
        {"bytes=5-Z", 10, kInvalidRange},
        {"bytes= -Z", 10, kInvalidRange},
        {"bytes=0x01-0x02", 10, kInvalidRange},
        {"bytes=Ran-dom, garbage", 10, kInvalidRange},
        {"bytes=0-99999999999999999999", 10, kInvalidRange},
        {"bytes=-99999999999999999999", 10, kInvalidRange},
        {"bytes=x", 0, kInvalidRange},  // malformed stays malformed for an empty body
        {"bytes=10-", 10, kRangeNoOverlap},
        {"bytes=20-30", 10, kRangeNoOverlap},
        {"bytes=10-,11-12", 10, kRangeNoOverlap},
        {"bytes=-0", 10, kRangeNoOverlap},
    };
    for (const auto& c : cases) {
        auto parsed = parseRangeHeader(c.header, c.size);
        ASSERT_FALSE(parsed.ok()) << c.header;
        EXPECT_EQ(parsed.error(), c.error) << c.header;
        // The file server adds Content-Range for the one kind, by kind.
        EXPECT_EQ(parsed.kind(), c.error == kRangeNoOverlap ? ErrorKind::outOfRange : ErrorKind::other) << c.header;
    }
}

// The lengths are summed with overlaps counted twice: "0-5,3-9" asks for 6 + 7 = 13 bytes of 10,
// so the list comes back empty, without an error.
TEST(ByteRange, IgnoresRangesForAnEmptyBodyAndWhenTheyAddUpToMoreThanTheWhole) {
    const AcceptedCase cases[] = {
        {"bytes=0-", 0, {}},
        {"bytes=0-0", 0, {}},
        {"bytes=-1", 0, {}},
        {"bytes=0-9,0-9", 10, {}},
        {"bytes=0-5,3-9", 10, {}},
        {"bytes=0-,-1", 10, {}},
    };
    for (const auto& c : cases) {
        auto parsed = parseRangeHeader(c.header, c.size);
        ASSERT_TRUE(parsed.ok()) << c.header << ": " << parsed.error();
        EXPECT_TRUE(parsed->ranges.empty()) << c.header;
    }
    // Near the 64-bit limit the sum of the parts must not overflow.
    constexpr std::int64_t kHuge = INT64_MAX - 1;
    // The first part alone is the whole body, INT64_MAX - 1 bytes, and the suffix adds 95. A plain
    // signed sum would pass the limit and could come out negative, which would look smaller than
    // the body.
    auto huge = parseRangeHeader("bytes=0-,-95", kHuge);
    ASSERT_TRUE(huge.ok()) << huge.error();
    EXPECT_TRUE(huge->ranges.empty());
    // Exactly the whole is not more than the whole.
    auto exact = parseRangeHeader("bytes=0-4,5-9", 10);
    ASSERT_TRUE(exact.ok());
    // Here 5 + 5 equals the size of 10, so both parts are kept.
    EXPECT_EQ(exact->ranges.size(), 2u);
}

// The last byte is start + length - 1, so {9500, 500} ends at 9999; the number after the slash is
// the full size.
TEST(ByteRange, ContentRangeNamesFirstAndLastByte) {
    EXPECT_EQ((ByteRange{0, 1}).contentRange(10), "bytes 0-0/10");
    EXPECT_EQ((ByteRange{9500, 500}).contentRange(10000), "bytes 9500-9999/10000");
}

}  // namespace
}  // namespace quorvane::http
