/*
 * Holds a listing made in parts to the bytes, or the failure text, of one scan over the whole
 * text. wholeListing runs that single scan as the reference, and partsListing lists the same text
 * in a given number of parts. Both turn a failure into a string with the same prefix, so one
 * string comparison covers success and failure alike. Further tests run the parts concurrently
 * through listInParts on an io_context and check how partCount chooses the number of parts.
 */
#include "users/listing_parts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "failing_positional_source.hpp"
#include "support/text_source.hpp"
#include "users/helper_threads.hpp"
#include "users/user_list_writer.hpp"

namespace quorvane::users {
namespace {

using quorvane::testing::listInPartsOneByOne;
using quorvane::testing::TextAtSource;
using quorvane::testing::TextSource;

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& piece : pieces) out += piece;
    return out;
}

// The reply body of a scan in one go, or its failure text.
std::string wholeListing(const std::string& text) {
    TextSource source(text);
    UserListWriter writer;
    if (auto scanned = scanPasswordFile(source, writer); !scanned) return "failure: " + scanned.error();
    return joined(std::move(writer).take());
}

// The size is passed apart from the file, so that a test can cut the parts by a size that is not
// the file's real length.
std::string partsListing(const PositionalSource& file, std::uint64_t size, std::size_t parts) {
    auto listed = listInPartsOneByOne(file, size, parts);
    return listed ? joined(*listed) : "failure: " + listed.error();
}

std::string manyEntries(int count) {
    std::string text;
    // Every seventh entry, from the first on, has a name with markup, a quote and a three-byte
    // character, and ends in a carriage return and line feed. So i = 0 gives user0<&>" and that
    // character before ":h", while i = 1 gives the plain "user1:$apr1$x$y".
    for (int i = 0; i < count; ++i) text += "user" + std::to_string(i) + (i % 7 ? ":$apr1$x$y\n" : "<&>\"\xEC\x82\xAC:h\r\n");
    return text;
}

// The label becomes the end of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct PartsCase {
    const char* label;
    std::string text;
};

class ListingParts : public ::testing::TestWithParam<PartsCase> {};

// Every part count, so that parts fall empty, hold one line, start inside a
// long line or end on a line feed.
TEST_P(ListingParts, GiveTheWholeScansBytesForEveryPartCount) {
    const std::string& text = GetParam().text;
    const std::string expected = wholeListing(text);
    // Reads of five bytes split lines, escaped characters and line ends between reads.
    for (std::size_t piece : {std::size_t{5}, SIZE_MAX}) {
        const TextAtSource file(text, piece);
        for (std::size_t parts = 1; parts <= 9; ++parts)
            EXPECT_EQ(partsListing(file, text.size(), parts), expected) << parts << " parts, piece " << piece;
    }
}

// The comment cases put long runs without an entry at either end, so that many parts have no name
// to give while brackets and commas must still come out as from one scan. In
// comments_before_the_entries, 210 of the 218 bytes come before the first entry.
INSTANTIATE_TEST_SUITE_P(
    Files, ListingParts,
    ::testing::Values(
        PartsCase{"empty", ""},
        PartsCase{"one_entry", "alice:h\n"},
        PartsCase{"no_final_feed", "alice:h\nbob:h"},
        PartsCase{"crlf_blank_comment_no_colon", "a:1\r\n\r\n#c:x\r\n\nplain name\n:empty\n#\nz:9\r"},
        PartsCase{"comments_before_the_entries", "#" + std::string(200, '#') + "\n#again\n\na:1\nb:2\n"},
        PartsCase{"comments_after_the_entries", "a:1\nb:2\n#" + std::string(200, '#') + "\n\n\n"},
        PartsCase{"entries_between_comments", "#x\n#y\n\nmid:1\n#" + std::string(100, 'c') + "\n\n"},
        PartsCase{"only_comments_and_blanks", "#a\n\n#b\n\r\n"},
        PartsCase{"names_to_escape", "\xEF\xBB\xBF" "a<b>:1\n\x01\"\\:2\n\xE2\x80\xA8:3\n\xFF:4\n"},
        // Long enough that each part's writer grows past its first piece.
        PartsCase{"many_entries", manyEntries(20'000)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ListingParts, FailLikeTheWholeScan) {
    // An over-long line in any part, the last included, and across a cut.
    const std::string tooLong(65536, 'a');
    // 65536 bytes are one more than the longest line that is listed. In the first text that line
    // is nearly all of the file, so an even cut in two falls inside it. Each half would be within
    // the limit, so the line has to be measured whole. The second text ends in the line without a
    // line feed.
    for (const std::string& text : {"a:1\n" + tooLong + "\nb:2\n" + manyEntries(100), manyEntries(100) + tooLong,
                                    tooLong + "\n" + manyEntries(3000)}) {
        const TextAtSource file(text);
        for (std::size_t parts = 1; parts <= 5; ++parts)
            EXPECT_EQ(partsListing(file, text.size(), parts), "failure: " + std::string(lineTooLongText)) << parts;
    }
}

TEST(ListingParts, ReadFailureInAnyPartFailsTheListingWithItsText) {
    const std::string text = manyEntries(5000);
    // Reading fails from the middle of the text on, so with several parts the early ones could
    // succeed by themselves. The expected text is the failure alone, given once and with no names
    // before it.
    const FailingFrom file(text, text.size() / 2);
    for (std::size_t parts = 1; parts <= 5; ++parts)
        EXPECT_EQ(partsListing(file, text.size(), parts), "failure: read users.htpasswd: input/output error") << parts;
}

TEST(ListingParts, FileGrownSinceItsSizeWasTakenIsReadToItsEnd) {
    const std::string text = manyEntries(3000);
    const TextAtSource file(text);
    // The parts are cut from a third of the real length, so the entries past that size appear only
    // if reading goes on to the file's end.
    EXPECT_EQ(partsListing(file, text.size() / 3, 4), wholeListing(text));
}

// Scanned concurrently on the helpers, the parts give the same bytes, and
// the caller resumes on its own thread.
TEST(ListingParts, ConcurrentlyGiveTheSameBytesAndResumeOnTheCallersThread) {
    const std::string text = manyEntries(50'000);
    auto file = std::make_shared<const TextAtSource>(text);
    boost::asio::io_context context;
    std::optional<std::string> listed;
    std::thread::id resumedOn;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            // Asks for maxParts outright instead of going through partCount, so the file's size
            // and the machine's processors do not decide how many parts run.
            auto pieces = co_await listInParts(file, text.size(), maxParts);
            resumedOn = std::this_thread::get_id();
            listed = pieces ? joined(*pieces) : "failure: " + pieces.error();
        },
        boost::asio::detached);
    // The coroutine runs inside this call, on the test's own thread, which is what makes the later
    // thread comparison meaningful. The locals it captured by reference outlive it. If run()
    // returned while the helpers were still working, listed would be empty and the next check
    // would stop the test.
    context.run();
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, wholeListing(text));
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    // Nothing the jobs held is left behind in them.
    EXPECT_EQ(file.use_count(), 1);
}

struct CountCase {
    std::uint64_t size;
    unsigned processors;
    std::size_t parts;
};

// A file is split only when each part gets at least minPartSize bytes: one byte less than twice
// that still makes one part. Processors decide only whether to split at all, since two of them
// still give three parts. Zero, which std::thread::hardware_concurrency may return, counts like
// one.
TEST(ListingParts, CountGrowsWithTheFileUpToItsLimitGivenTwoProcessors) {
    const CountCase cases[] = {
        {0, 15, 1},
        {2 * minPartSize - 1, 15, 1},
        {2 * minPartSize, 15, 2},
        {3 * minPartSize + 5, 2, 3},
        {50'000'000, 15, maxParts},
        {50'000'000, 1, 1},
        {50'000'000, 0, 1},
    };
    for (const CountCase& c : cases)
        EXPECT_EQ(partCount(c.size, c.processors), c.parts) << c.size << " bytes, " << c.processors << " processors";
}

}  // namespace
}  // namespace quorvane::users
