// The Range header parser against representations of many sizes. Checked:
// every selected part lies inside the representation, the
// parts of an honoured selection add up to at most the size, an empty
// representation is never cut, the failures are the two known texts, and
// Content-Range names the part's first and last byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "http/byte_range.hpp"

namespace {

using namespace quorvane::http;

[[noreturn]] void fail(const char* what) {
    __builtin_printf("byte_range invariant broken: %s\n", what);
    std::abort();
}

void check(std::string_view value, std::int64_t size) {
    const auto selection = parseRangeHeader(value, size);
    if (!selection) {
        if (selection.error() != kInvalidRange && selection.error() != kRangeNoOverlap) fail("unknown failure text");
        if (value.empty()) fail("no header is not a failure");
        return;
    }
    if (size == 0 && !selection->ranges.empty()) fail("an empty representation is cut");
    std::int64_t total = 0;
    for (const auto& range : selection->ranges) {
        // Every honoured part holds at least one byte of the representation.
        if (range.start < 0 || range.length <= 0) fail("empty or negative part");
        if (range.start >= size || range.length > size - range.start) fail("part beyond the end");
        total += range.length;  // stays below 2 * size: the sum is checked part by part
        if (total > size) fail("honoured parts add up to more than the whole");
        const std::string expected = "bytes " + std::to_string(range.start) + "-" +
                                     std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
        if (range.contentRange(size) != expected) fail("Content-Range text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Up to eight leading bytes pick a size of its own; the rest is the value.
    std::int64_t chosen = 0;
    const std::size_t sizeBytes = size < 8 ? size : 8;
    std::memcpy(&chosen, data, sizeBytes);
    if (chosen < 0) chosen = chosen == std::numeric_limits<std::int64_t>::min() ? 0 : -chosen;
    const std::string_view value(reinterpret_cast<const char*>(data + sizeBytes), size - sizeBytes);

    static constexpr std::int64_t kSizes[] = {0, 1, 2, 10, 100, 4096, std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t s : kSizes) check(value, s);
    check(value, chosen);
    // Also with the unit in place, so every byte of the input is a part.
    check("bytes=" + std::string(value), chosen % 1000);
    return 0;
}
