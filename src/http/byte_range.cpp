#include "http/byte_range.hpp"

#include <optional>

#include "common/decimal.hpp"
#include "http/header_tokens.hpp"

namespace quorvane::http {

namespace {

// A decimal integer with an optional sign that fits 64 bits; nothing otherwise.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    // parseDecimal takes a "-" but no "+".
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    return parseDecimal<std::int64_t>(text);
}

// One "FIRST-LAST", "FIRST-" or "-SUFFIX" part, already trimmed and non-empty:
// the range, nothing when it starts beyond the end, or a failure when the
// part is malformed.
Result<std::optional<ByteRange>> parsePart(std::string_view part, std::int64_t size) {
    const Failure malformed = failure(std::string(kInvalidRange));
    const auto dash = part.find('-');
    if (dash == std::string_view::npos) return malformed;
    const std::string_view first = trimHeaderSpace(part.substr(0, dash));
    const std::string_view last = trimHeaderSpace(part.substr(dash + 1));

    if (first.empty()) {
        // A suffix: the last SUFFIX bytes.
        if (last.empty() || last.front() == '-') return malformed;
        auto suffix = parseInteger(last);
        if (!suffix || *suffix < 0) return malformed;
        // A suffix of no bytes selects nothing; sent as a range it would
        // carry the malformed "bytes SIZE-(SIZE-1)/SIZE".
        if (*suffix == 0) return std::optional<ByteRange>();  // no overlap
        const std::int64_t taken = *suffix > size ? size : *suffix;
        return std::optional<ByteRange>(ByteRange{size - taken, taken});
    }

    auto start = parseInteger(first);
    if (!start || *start < 0) return malformed;
    if (*start >= size) return std::optional<ByteRange>();  // no overlap
    if (last.empty()) return std::optional<ByteRange>(ByteRange{*start, size - *start});

    auto end = parseInteger(last);
    if (!end || *start > *end) return malformed;
    const std::int64_t clipped = *end >= size ? size - 1 : *end;
    return std::optional<ByteRange>(ByteRange{*start, clipped - *start + 1});
}

}  // namespace

std::string ByteRange::contentRange(std::int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

Result<RangeSelection> parseRangeHeader(std::string_view value, std::int64_t size) {
    RangeSelection selection;
    if (value.empty()) return selection;

    constexpr std::string_view kUnit = "bytes=";
    if (!value.starts_with(kUnit)) return failure(std::string(kInvalidRange));
    value.remove_prefix(kUnit.size());

    bool droppedAny = false;
    for (;;) {
        const auto comma = value.find(',');
        const std::string_view part = trimHeaderSpace(value.substr(0, comma));
        if (!part.empty()) {
            auto range = parsePart(part, size);
            if (!range) return failure(range);
            if (range.value())
                selection.ranges.push_back(*range.value());
            else
                droppedAny = true;
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }

    if (size == 0) {
        // Some clients send a Range with every request; an empty body is
        // answered whole rather than refused.
        selection.ranges.clear();
        return selection;
    }
    if (droppedAny && selection.ranges.empty()) return failure(ErrorKind::outOfRange, std::string(kRangeNoOverlap));

    // Compared before adding, so the running total never passes `size` and
    // the sum cannot overflow even for sizes near the 64-bit limit.
    std::int64_t total = 0;
    for (const auto& range : selection.ranges) {
        if (range.length > size - total) {
            selection.ranges.clear();
            break;
        }
        total += range.length;
    }
    return selection;
}

}  // namespace quorvane::http
