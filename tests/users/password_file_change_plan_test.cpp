// The decisions behind a staged change: when a change runs in place, what a
// staged copy is called and how a path reaches htpasswd.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "users/password_file_change_plan.hpp"

namespace quorvane::users {
namespace {

struct TargetCase {
    const char* label;
    // Filled by position in the table: name, whether it exists, whether it is a regular file,
    // number of links, then the flags for read-only, mount point, append-only and immutable. Flags
    // left off are false.
    platform::ReplacementTarget target;
    const char* refusal;    // "" when a change may be made
    const char* inPlace;    // "" when a copy serves
    const char* writeBack;  // "" when a rename may serve
    // GoogleTest finds this through argument-dependent lookup and prints the label instead of the
    // object's bytes.
    friend void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.label; }
};

class TargetJudgement : public ::testing::TestWithParam<TargetCase> {};

// An absent reason reads as "" here. All three questions are put to every target because they are
// answered independently: the immutable file with two links is refused and still has its reason
// for a write-back.
TEST_P(TargetJudgement, NamesWhyTheWayIsTaken) {
    const TargetCase& c = GetParam();
    EXPECT_EQ(reasonToRefuse(c.target).value_or(""), c.refusal);
    EXPECT_EQ(reasonToChangeInPlace(c.target).value_or(""), c.inPlace);
    EXPECT_EQ(reasonToWriteBack(c.target).value_or(""), c.writeBack);
}

// Exactly 2 links: one more name than the file's own already breaks a
// rename.
INSTANTIATE_TEST_SUITE_P(
    Targets, TargetJudgement,
    ::testing::Values(
        TargetCase{"plain_file", {"f", true, true, 1}, "", "", ""},
        TargetCase{"missing", {"f", false, false, 0}, "", "the file does not exist", ""},
        TargetCase{"not_a_file", {"f", true, false, 1}, "", "it is not a regular file", ""},
        TargetCase{"two_links", {"f", true, true, 2}, "", "", "it has 2 hard links"},
        TargetCase{"read_only", {"f", true, true, 1, true}, "", "", "it is read-only"},
        TargetCase{"mount_point", {"f", true, true, 1, false, true}, "", "",
                   "it is a mount point or on another mount than its folder"},
        TargetCase{"append_only", {"f", true, true, 1, false, false, true}, "f is append-only (chattr +a): no line can be changed or removed in it", "", ""},
        TargetCase{"immutable", {"f", true, true, 2, false, false, false, true},
                   "f is immutable (chattr +i): no change can be made to it", "", "it has 2 hard links"}),
    [](const auto& info) { return std::string(info.param.label); });

// The record outlives each call, so the order of these lines matters, and the first one expects
// that nothing else in the process has recorded a rename before it.
TEST(PublishingRecord, SaysOnlyAChangeOfWay) {
    EXPECT_TRUE(recordPublishing({PublishingWay::rename, "a"}));
    EXPECT_FALSE(recordPublishing({PublishingWay::rename, "b"}));
    // The call before returned false, yet its reason replaced "a": a new reason is stored even
    // when there is no change of way to tell.
    EXPECT_EQ(currentPublishing()->reason, "b");
    EXPECT_TRUE(recordPublishing({PublishingWay::writeBack, "it has 2 hard links"}));
    EXPECT_FALSE(recordPublishing({PublishingWay::writeBack, "it has 3 hard links"}));
    // The comparison is with the last recorded way only, so going back to a rename counts as a
    // change again.
    EXPECT_TRUE(recordPublishing({PublishingWay::rename, "c"}));
    EXPECT_EQ(currentPublishing()->way, PublishingWay::rename);
    EXPECT_EQ(publishingWayName(currentPublishing()->way), "rename");
    EXPECT_EQ(publishingWayName(PublishingWay::writeBack), "write-back");
    EXPECT_EQ(publishingLine({PublishingWay::writeBack, "it has 2 hard links"}, true),
              "Changes to the password file are now published by writing a staged copy back into the file: it has 2 "
              "hard links\n");
}

// The eight bytes become sixteen lowercase hex digits, two for each byte with its leading zero
// kept, so 0x01 gives "01". With the same file name and bytes, the three names differ only in
// their marker word, which is then all that the checks can tell them apart by.
TEST(MarkedNames, EachKindIsKnownOnlyAsItself) {
    const std::array<unsigned char, 8> random{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const std::string staged = stagedCopyName("users.htpasswd", random);
    const std::string publishing = publishingCopyName("users.htpasswd", random);
    const std::string tool = toolFolderName("users.htpasswd", random);
    EXPECT_EQ(publishing, ".users.htpasswd.publishing-0123456789abcdef");
    EXPECT_EQ(tool, ".users.htpasswd.tool-0123456789abcdef");
    EXPECT_TRUE(isPublishingCopyName("users.htpasswd", publishing));
    EXPECT_TRUE(isToolFolderName("users.htpasswd", tool));
    for (const std::string& other : {staged, tool}) EXPECT_FALSE(isPublishingCopyName("users.htpasswd", other));
    for (const std::string& other : {staged, publishing}) EXPECT_FALSE(isToolFolderName("users.htpasswd", other));
    for (const std::string& other : {publishing, tool}) EXPECT_FALSE(isStagedCopyName("users.htpasswd", other));
    // The right marker is not enough: the name must also be built from the file asked about, so
    // that copies of two files in one folder are not mixed up.
    EXPECT_FALSE(isPublishingCopyName("other.htpasswd", publishing));
}

TEST(StagedCopyName, IsHiddenCarriesTheNameAndIsRecognised) {
    const std::array<unsigned char, 8> random{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const std::string name = stagedCopyName("users.htpasswd", random);
    // The exact text is compared as well as recognised, because the two functions could otherwise
    // change their format together without a test noticing.
    EXPECT_EQ(name, ".users.htpasswd.staged-0123456789abcdef");
    EXPECT_TRUE(isStagedCopyName("users.htpasswd", name));
}

TEST(StagedCopyName, OtherNamesAreNotCopiesOfTheFile) {
    // Nearly every entry breaks a single rule: no leading dot, fifteen or seventeen digits instead
    // of sixteen, capitals, a letter that is no hex digit, another file's name. The last two carry
    // a name that is longer or shorter than the file's, which a check of only the beginning could
    // let through.
    for (const char* entry : {"users.htpasswd", ".users.htpasswd", "users.htpasswd.staged-0123456789abcdef",
                              ".users.htpasswd.staged-0123456789abcde", ".users.htpasswd.staged-0123456789abcdef0",
                              ".users.htpasswd.staged-0123456789ABCDEF", ".users.htpasswd.staged-0123456789abcdeg",
                              ".other.staged-0123456789abcdef", ".users.htpasswd.old.staged-0123456789abcdef",
                              ".users.staged-0123456789abcdef"}) {
        EXPECT_FALSE(isStagedCopyName("users.htpasswd", entry)) << entry;
    }
}

// A command-line program would take an argument with a leading hyphen for an option. The added
// "./" still names the same file in the working folder. A hyphen after a folder needs nothing, and
// neither does the staged copy of "-users", whose name starts with a dot.
TEST(ToolPathArgument, OnlyALeadingHyphenGetsADotSlash) {
    EXPECT_EQ(toolPathArgument("-users"), "./-users");
    EXPECT_EQ(toolPathArgument("-"), "./-");
    EXPECT_EQ(toolPathArgument("users"), "users");
    EXPECT_EQ(toolPathArgument("dir/-users"), "dir/-users");
    EXPECT_EQ(toolPathArgument("/srv/-users"), "/srv/-users");
    EXPECT_EQ(toolPathArgument(".-users.staged-0123456789abcdef"), ".-users.staged-0123456789abcdef");
}

TEST(ReplaceAll, ReplacesEveryMentionOnce) {
    EXPECT_EQ(replaceAll("cannot open .f.staged-1 (.f.staged-1)", ".f.staged-1", "f"), "cannot open f (f)");
    // The search goes on behind the inserted text: three letters become six, whereas searching the
    // replacement again would find "a" in it without end.
    EXPECT_EQ(replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(replaceAll("nothing here", "x", "y"), "nothing here");
    // An empty search text would match at every position, so the input comes back unchanged.
    EXPECT_EQ(replaceAll("text", "", "y"), "text");
}

}  // namespace
}  // namespace quorvane::users
