// The "Range" request header of byte-range requests: which parts of a
// representation of known size a client asked for. Pure functions, safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvane::http {

// The failure texts of parseRangeHeader; they are also the bodies of the 416
// replies.
inline constexpr std::string_view kInvalidRange = "invalid range";
inline constexpr std::string_view kRangeNoOverlap = "invalid range: failed to overlap";

struct ByteRange {
    std::int64_t start = 0;
    std::int64_t length = 0;

    // "bytes START-END/SIZE" for the Content-Range header.
    std::string contentRange(std::int64_t size) const;

    bool operator==(const ByteRange&) const = default;
};

struct RangeSelection {
    // The parts to send, in the order asked for (overlaps and repeats kept).
    // Empty: send the whole representation.
    // Also empty when the header named ranges that are not honoured: the
    // representation is empty, or the parts add up to more than its size (a
    // client that asks for more than the whole is better served the whole,
    // once).
    std::vector<ByteRange> ranges;
};

// Reads `value` (empty when the request had no Range header) against a
// representation of `size` bytes. The value must start with "bytes=" and
// hold comma-separated "FIRST-LAST", "FIRST-" or "-SUFFIX" parts, with
// spaces and tabs allowed around each number; empty parts are skipped. LAST
// beyond the end is cut to the end, and a SUFFIX longer than the
// representation selects all of it. Parts starting at or beyond the end are
// dropped.
//
// Fails with kInvalidRange for any malformed value (another unit, a missing
// "-", a number that is not a non-negative decimal, LAST before FIRST), and
// with ErrorKind::outOfRange and kRangeNoOverlap when parts were dropped and
// none remain, unless the representation is empty (then the header is
// ignored).
Result<RangeSelection> parseRangeHeader(std::string_view value, std::int64_t size);

}  // namespace quorvane::http
