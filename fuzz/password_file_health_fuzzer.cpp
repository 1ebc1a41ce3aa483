// The health view's tallies against the reference: the input's bytes after
// the first, read in one scan and at offsets cut into two or three parts (as
// the listing is), give the same report, whose counts and repeated names
// are those the reading rules written out plainly give, or fail as the
// whole scan does. The duplicates' shards are searched one after another.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "config/password_hash.hpp"
#include "password_file_reference.hpp"
#include "support/text_source.hpp"
#include "users/hash_kind.hpp"
#include "users/line_range_source.hpp"
#include "users/listing_parts.hpp"
#include "users/password_file_health.hpp"
#include "users/password_file_tally.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::users;

[[noreturn]] void fail(const char* what) {
    __builtin_printf("password_file_health invariant broken: %s\n", what);
    std::abort();
}

// Duplicates come out shard by shard, so the joined list is in shard order, not name order, until
// the sort below.
std::vector<DuplicateName> allDuplicates(const std::vector<PasswordFileTally>& tallies) {
    std::vector<DuplicateName> all;
    for (std::size_t shard = 0; shard < PasswordFileTally::shards; ++shard) {
        for (const DuplicateName& d : PasswordFileTally::duplicates(tallies, shard)) all.push_back(d);
    }
    // Name order is also the order in which the reference's std::map is walked, so the two lists
    // can be compared index by index.
    std::sort(all.begin(), all.end(), [](const DuplicateName& a, const DuplicateName& b) { return a.Username < b.Username; });
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvane::testing::TextAtSource;
    using quorvane::testing::TextSource;
    if (size == 0) return 0;
    const std::size_t piece = quorvane::fuzzing::pieceSize(data[0]);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Both reports get the same settings, so a difference between them can only come from the
    // tallies or the duplicates.
    const HealthSettings settings{quorvane::config::HashChoice{}, ChangeWay{"staged", std::nullopt}};

    std::vector<PasswordFileTally> whole(1);
    TextSource stream(text, piece);
    const Status scanned = scanPasswordFile(stream, whole.front());

    // The input's length picks the cut: 10 bytes give two parts over 9 bytes of text, 11 bytes
    // give three parts over 10.
    const std::size_t parts = 2 + size % 2;
    const TextAtSource file(text, piece);
    std::vector<PasswordFileTally> inParts(parts);
    Status partsScanned = success();
    // Stops at the first part that fails and keeps that failure. Later tallies then stay empty,
    // which does no harm because a failed scan returns before any tally is read.
    for (std::size_t k = 0; k < parts && partsScanned; ++k) {
        const PartRange part = partRange(text.size(), parts, k);
        LineRangeSource range(file, part.begin, part.end);
        partsScanned = scanPasswordFile(range, inParts[k]);
    }
    if (scanned.ok() != partsScanned.ok()) fail("one scan and the parts disagree on failing");
    const auto names = quorvane::fuzzing::referenceNames(text);
    if (scanned.ok() != names.has_value()) fail("the scan and the reference disagree on failing");
    // Both ways have failed here, and so has the reference. The tallies may hold only part of the
    // text, so they are not compared.
    if (!scanned) return 0;

    const std::vector<DuplicateName> wholeDuplicates = allDuplicates(whole);
    const std::vector<DuplicateName> partsDuplicates = allDuplicates(inParts);
    if (healthReport(whole, wholeDuplicates, settings) != healthReport(inParts, partsDuplicates, settings))
        fail("one scan and the parts give different reports");

    // The reference: every listed name with a ":" after a non-empty name is
    // an entry; the others are unreadable lines.
    std::map<std::string, std::uint64_t> counts;
    std::uint64_t unreadable = 0;
    // Index into the reference's names. It moves only on lines that are neither empty nor
    // comments, the same lines referenceNames keeps, so name and line stay in step. If the
    // skipping rules here and there differed, names would be paired with the wrong lines or read
    // past the end.
    std::size_t at = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const auto feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view{} : rest.substr(feed + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::string& name = (*names)[at++];
        // A name as long as its line means the line has no colon: "bob" gives 3 and 3 and is
        // unreadable, "bob:" gives 3 and 4 and is an entry, ":x" has an empty name and is
        // unreadable.
        if (name.empty() || name.size() == line.size()) {
            ++unreadable;
        } else {
            ++counts[name];
        }
    }
    std::uint64_t entries = 0;
    std::vector<DuplicateName> expected;
    for (const auto& [name, count] : counts) {
        entries += count;
        // With "a:1", "b:2" and "a:3", entries reaches 3 and only a, with count 2, is expected as
        // repeated.
        if (count > 1) expected.push_back(DuplicateName{name, count});
    }
    if (whole.front().entries() != entries) fail("the entries differ from the reference");
    if (whole.front().unreadableLines() != unreadable) fail("the unreadable lines differ from the reference");
    std::uint64_t kinds = 0;
    for (const HashKind kind : allHashKinds) kinds += whole.front().count(kind);
    if (kinds != entries) fail("the kinds do not add up to the entries");
    // Equal sizes must be settled first, since the loop below indexes both lists by the expected
    // one's length.
    if (wholeDuplicates.size() != expected.size()) fail("the repeated names differ from the reference");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (wholeDuplicates[i].Username != expected[i].Username || wholeDuplicates[i].Entries != expected[i].Entries)
            fail("a repeated name differs from the reference");
    }
    return 0;
}
