/*
 * Feeds password-file text to the scanner in reads of chosen sizes and checks the user names or
 * the error that come out. The case tables hold the text; a TextSource cuts it into pieces,
 * collectEntries scans it to the end, and the names are compared in file order. One group of cases
 * covers what counts as an entry and how its name is cut, another the lines over the length limit.
 * A source that fails after its last byte covers read errors. A scan yields either its entries or
 * an error text.
 */
#include "users/password_file_scanner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/text_source.hpp"

namespace quorvane::users {
namespace {

using quorvane::testing::collectEntries;
using quorvane::testing::TextSource;

std::vector<std::string> names(const std::vector<User>& users) {
    std::vector<std::string> out;
    for (const User& user : users) out.push_back(user.Username);
    return out;
}

// Every case runs with several read sizes, so that lines fall across the
// buffer's edges and its growth in every way.
const std::size_t pieceSizes[] = {1, 3, 4095, 4096, 4097, SIZE_MAX};

// The label becomes part of the test's name, so it must be unique in its table and hold just
// letters, digits and underscores. PrintTo keeps GoogleTest from printing the text itself, which
// can be 64 KiB long.
struct NamesCase {
    const char* label;
    std::string text;
    std::vector<std::string> expected;
    friend void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.label; }
};

class ScannerNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(ScannerNames, ListsEntryNamesInFileOrder) {
    const NamesCase& c = GetParam();
    for (std::size_t piece : pieceSizes) {
        // A scan uses its source up, so a new one is made for each piece size.
        TextSource source(c.text, piece);
        auto users = collectEntries(source);
        // This must be an ASSERT, because the next line takes the value out of the result.
        ASSERT_TRUE(users.ok()) << "piece " << piece << ": " << users.error();
        EXPECT_EQ(names(*users), c.expected) << "piece " << piece;
    }
}

// The longest line the scanner accepts. The line feed is not counted, but a carriage return before
// it is: 65534 bytes plus "\r" still fit, and 65535 plus "\r" do not.
const std::string line65535(65535, 'a');

INSTANTIATE_TEST_SUITE_P(
    Lines, ScannerNames,
    ::testing::Values(
        NamesCase{"empty_file", "", {}},
        NamesCase{"entry", "alice:$apr1$x$y\n", {"alice"}},
        NamesCase{"four_lines", "alice:hash\n#comment:x\n\nbob\n", {"alice", "bob"}},
        NamesCase{"crlf", "alice:hash\r\n#c\r\n\r\nbob\r\n", {"alice", "bob"}},
        NamesCase{"comments_and_blanks_only", "# one\n\n#two\n\r\n", {}},
        NamesCase{"last_line_without_feed", "alice:h\nbob:h", {"alice", "bob"}},
        NamesCase{"last_line_cr_without_feed", "bob:h\r", {"bob"}},
        NamesCase{"no_colon_is_whole_line", "just a name\n", {"just a name"}},
        NamesCase{"leading_space_kept_and_not_a_comment", " #alice:h\n  bob:h\n", {" #alice", "  bob"}},
        NamesCase{"colon_first_gives_empty_name", ":hash\n", {""}},
        NamesCase{"only_first_colon_splits", "a:b:c\n", {"a"}},
        NamesCase{"repeats_kept", "a:1\na:2\n", {"a", "a"}},
        NamesCase{"trailing_space_kept", "a :h\n", {"a "}},
        NamesCase{"byte_order_mark_kept", "\xEF\xBB\xBF" "alice:h\n", {"\xEF\xBB\xBF" "alice"}},
        NamesCase{"only_one_cr_dropped", "a\r\r\n", {"a\r"}},
        NamesCase{"inner_cr_kept", "a\rb:h\n", {"a\rb"}},
        NamesCase{"lone_cr_line_is_empty", "\r\nx\n", {"x"}},
        NamesCase{"invalid_utf8_kept", "\xFF\xFE:h\n", {"\xFF\xFE"}},
        NamesCase{"line_of_65535_bytes", line65535 + "\nb\n", {line65535, "b"}},
        NamesCase{"last_line_of_65535_bytes", "b\n" + line65535, {"b", line65535}},
        NamesCase{"line_of_65534_bytes_plus_cr", std::string(65534, 'c') + "\r\n", {std::string(65534, 'c')}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Scanner, ManyLinesAcrossBufferGrowthMatchASimpleSplit) {
    // Lines of growing length, so that line ends land at every offset of the
    // 4 KiB buffer and some lines need it doubled more than once.
    std::string text;
    std::vector<std::string> expected;
    // Names grow by 53 bytes a step and start over near 20000: i = 377 gives 19981 x's and i = 378
    // gives 34. From i = 78 on a line can exceed 4096 bytes, while the longest stays well under
    // the 65535 limit.
    for (int i = 0; i < 400; ++i) {
        std::string name = "u" + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 53 % 20000, 'x');
        expected.push_back(name);
        // The hash is 0 to 6 bytes long. Where i is a multiple of 7 it is empty, and the line is
        // still an entry. Odd lines end in CRLF, even ones in a bare feed.
        text += name + ":" + std::string(static_cast<std::size_t>(i) % 7, 'h') + (i % 2 ? "\r\n" : "\n");
        // The comment and the blank line are not added to expected, so they must be skipped.
        if (i % 50 == 0) text += "# note\n\n";
    }
    for (std::size_t piece : pieceSizes) {
        TextSource source(text, piece);
        auto users = collectEntries(source);
        ASSERT_TRUE(users.ok()) << users.error();
        EXPECT_EQ(names(*users), expected) << "piece " << piece;
    }
}

// There is no expected value here, since all these cases end in the same error text.
struct TooLongCase {
    const char* label;
    std::string text;
    friend void PrintTo(const TooLongCase& c, std::ostream* out) { *out << c.label; }
};

class ScannerTooLong : public ::testing::TestWithParam<TooLongCase> {};

TEST_P(ScannerTooLong, FailsTheWholeScan) {
    for (std::size_t piece : pieceSizes) {
        TextSource source(GetParam().text, piece);
        auto users = collectEntries(source);
        ASSERT_FALSE(users.ok()) << "piece " << piece;
        // The first two cases begin with the good entry "alice:h", and still the result is the
        // error and no list.
        EXPECT_EQ(users.error(), lineTooLongText);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ScannerTooLong,
    ::testing::Values(TooLongCase{"line_of_65536_bytes", "alice:h\n" + std::string(65536, 'a') + "\nbob:h\n"},
                      TooLongCase{"last_line_of_65536_bytes", "alice:h\n" + std::string(65536, 'a')},
                      TooLongCase{"cr_counts_towards_the_limit", std::string(65535, 'a') + "\r\n"},
                      TooLongCase{"far_longer_line", std::string(300000, 'z') + "\n"},
                      TooLongCase{"long_comment_too", "#" + std::string(70000, '#') + "\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// Hands out its text, then fails instead of ending.
class FailingSource final : public ByteSource {
public:
    explicit FailingSource(std::string text) : text_(std::move(text)) {}
    // Gives at most buffer.size() bytes and drops them from the text, so the next read goes on
    // from there. Once the text is used up, the following read is the one that fails.
    Result<std::size_t> read(std::span<char> buffer) override {
        if (text_.empty()) return failure("read users.htpasswd: input/output error");
        const std::size_t n = std::min(buffer.size(), text_.size());
        text_.copy(buffer.data(), n);
        text_.erase(0, n);
        return n;
    }

private:
    std::string text_;
};

TEST(Scanner, ReadFailureFailsTheScanWithItsText) {
    // Both lines are complete and valid, so it is the read error alone that must turn the result
    // into a failure.
    FailingSource source("alice:h\nbob:h\n");
    auto users = collectEntries(source);
    ASSERT_FALSE(users.ok());
    EXPECT_EQ(users.error(), "read users.htpasswd: input/output error");
}

}  // namespace
}  // namespace quorvane::users
