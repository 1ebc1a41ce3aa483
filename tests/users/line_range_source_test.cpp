#include "users/line_range_source.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "failing_positional_source.hpp"
#include "support/text_source.hpp"

namespace quorvane::users {
namespace {

using quorvane::testing::TextAtSource;

// Everything a range hands out, read `bufferSize` bytes at a time.
std::string drain(LineRangeSource& range, std::size_t bufferSize) {
    std::string out;
    std::string buffer(bufferSize, '\0');
    for (;;) {
        auto n = range.read(std::span<char>(buffer.data(), buffer.size()));
        EXPECT_TRUE(n.ok());
        if (!n || *n == 0) return out;
        out.append(buffer.data(), *n);
    }
}

// Texts with lines of every kind a cut can meet: none, one byte, empty
// lines, a carriage return before the line feed, no final line feed, a line
// longer than the reads.
const std::string texts[] = {
    "",
    "a",
    "\n",
    "\n\n\n",
    "alice:h\nbob:h\n",
    "alice:h\nbob:h",
    "a\r\n\r\n#c\r\nd:1\r",
    "x\n\ny:2\n#z\nw",
    "short\n" + std::string(300, 'L') + ":h\nend\n",
};

// Small reads, reads that split a line feed from its line, and whole reads.
const std::size_t pieceSizes[] = {1, 2, 7, SIZE_MAX};

// Adjoining ranges hand out each of the file's bytes exactly once, in
// order, and each range only whole lines: so the ranges' scans together are
// the whole file's scan, wherever the cuts fall.
TEST(LineRangeSource, RangesCutAnywhereHandOutEveryByteOnceInWholeLines) {
    for (const std::string& text : texts) {
        for (std::size_t piece : pieceSizes) {
            const TextAtSource file(text, piece);
            // Two cuts (the same offset twice is an empty middle range),
            // from the first byte to past the end.
            for (std::uint64_t first = 0; first <= text.size() + 1; ++first) {
                for (std::uint64_t second = first; second <= text.size() + 1; ++second) {
                    const std::uint64_t bounds[] = {0, first, second, toTheEnd};
                    std::string joined;
                    for (int k = 0; k < 3; ++k) {
                        LineRangeSource range(file, bounds[k], bounds[k + 1]);
                        const std::string part = drain(range, piece == 1 ? 3 : 64);
                        // Only the file's last line may lack its line feed.
                        if (k < 2 && !part.empty() && part.back() != '\n') {
                            EXPECT_EQ(joined.size() + part.size(), text.size()) << "range " << k;
                        }
                        joined += part;
                    }
                    EXPECT_EQ(joined, text) << "cuts " << first << ", " << second << ", piece " << piece;
                }
            }
        }
    }
}

TEST(LineRangeSource, ReadFailurePassesThroughWhileFindingTheStartAndAfter) {
    const FailingFrom file("alice:h\nbob:h\n", 4);
    for (const std::uint64_t begin : {0u, 3u}) {
        LineRangeSource range(file, begin, toTheEnd);
        std::string buffer(8, '\0');
        auto n = range.read(std::span<char>(buffer.data(), buffer.size()));
        ASSERT_FALSE(n.ok()) << "begin " << begin;
        EXPECT_EQ(n.error(), "read users.htpasswd: input/output error");
    }
}

}  // namespace
}  // namespace quorvane::users
