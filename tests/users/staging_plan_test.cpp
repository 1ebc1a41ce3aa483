// The decisions behind a staged change: when a change runs in place, what a
// staged copy is called and how a path reaches htpasswd.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "users/staging_plan.hpp"

namespace quorvane::users {
namespace {

struct TargetCase {
    const char* label;
    platform::ReplacementTarget target;
    const char* reason;  // "" when a copy serves
    friend void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.label; }
};

class InPlaceReason : public ::testing::TestWithParam<TargetCase> {};

TEST_P(InPlaceReason, NamesWhatARenameWouldChange) {
    const auto reason = reasonToChangeInPlace(GetParam().target);
    EXPECT_EQ(reason.value_or(""), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, InPlaceReason,
    ::testing::Values(TargetCase{"plain_file", {"f", true, true, 1, false}, ""},
                      TargetCase{"missing", {"f", false, false, 0, false}, "the file does not exist"},
                      TargetCase{"not_a_file", {"f", true, false, 1, false}, "it is not a regular file"},
                      TargetCase{"hard_links", {"f", true, true, 3, false}, "it has 3 hard links"},
                      TargetCase{"read_only", {"f", true, true, 1, true}, "it is read-only"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StagedCopyName, IsHiddenCarriesTheNameAndIsRecognised) {
    const std::array<unsigned char, 8> random{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const std::string name = stagedCopyName("users.htpasswd", random);
    EXPECT_EQ(name, ".users.htpasswd.staged-0123456789abcdef");
    EXPECT_TRUE(isStagedCopyName("users.htpasswd", name));
}

TEST(StagedCopyName, OtherNamesAreNotCopiesOfTheFile) {
    for (const char* entry : {"users.htpasswd", ".users.htpasswd", "users.htpasswd.staged-0123456789abcdef",
                              ".users.htpasswd.staged-0123456789abcde", ".users.htpasswd.staged-0123456789abcdef0",
                              ".users.htpasswd.staged-0123456789ABCDEF", ".users.htpasswd.staged-0123456789abcdeg",
                              ".other.staged-0123456789abcdef", ".users.htpasswd.old.staged-0123456789abcdef",
                              ".users.staged-0123456789abcdef"}) {
        EXPECT_FALSE(isStagedCopyName("users.htpasswd", entry)) << entry;
    }
}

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
    EXPECT_EQ(replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(replaceAll("nothing here", "x", "y"), "nothing here");
    EXPECT_EQ(replaceAll("text", "", "y"), "text");
}

}  // namespace
}  // namespace quorvane::users
