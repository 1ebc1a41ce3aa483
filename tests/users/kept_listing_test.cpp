// The kept listing: when a reply is kept, what finds it again, and that a
// file changed within the last second before its scan is never trusted. The
// times are given, so every edge is exact; one case takes them from a file
// just written on the real file system and the real clock.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "users/kept_listing.hpp"

namespace quorvane::users {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

platform::FileIdentity someFile() {
    platform::FileIdentity file;
    file.volume = 2049;
    file.fileLow = 131077;
    file.size = 16;
    file.modified = 1'767'225'600'123'456'789ns;
    file.changed = 1'767'225'600'223'456'789ns;
    return file;
}

KeptListing::Body bodyOf(std::vector<std::string> pieces) {
    return std::make_shared<const std::vector<std::string>>(std::move(pieces));
}

// The moment `after` past the file's last status change.
Clock::time_point changedPlus(const platform::FileIdentity& file, std::chrono::nanoseconds after) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(file.changed + after));
}

struct SettleCase {
    const char* label;
    std::chrono::nanoseconds scanBeganAfterChange;
    bool kept;
    friend void PrintTo(const SettleCase& c, std::ostream* out) { *out << c.label; }
};

class KeptListingSettled : public ::testing::TestWithParam<SettleCase> {};

TEST_P(KeptListingSettled, KeepsOnlyAFileThatChangedASecondBeforeItsScan) {
    KeptListing kept;
    const platform::FileIdentity file = someFile();
    const KeptListing::Body body = bodyOf({"[]", "\n"});
    EXPECT_EQ(kept.keep(file, changedPlus(file, GetParam().scanBeganAfterChange), body), GetParam().kept);
    EXPECT_EQ(kept.find(file), GetParam().kept ? body : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Times, KeptListingSettled,
    ::testing::Values(SettleCase{"a_second_before", 1s, true}, SettleCase{"an_hour_before", 1h, true},
                      SettleCase{"just_under_a_second_before", 1s - 1us, false},
                      SettleCase{"in_the_same_moment", 0s, false},
                      // A clock set back since: the change looks to come after the scan.
                      SettleCase{"after_the_scan_began", -5s, false}),
    [](const auto& info) { return std::string(info.param.label); });

struct IdentityCase {
    const char* label;
    void (*change)(platform::FileIdentity&);
    friend void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.label; }
};

class KeptListingIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(KeptListingIdentity, IsNotFoundForAFileThatDiffersInAnyField) {
    KeptListing kept;
    const platform::FileIdentity file = someFile();
    const KeptListing::Body body = bodyOf({"[", R"({"username":"alice"})", "]\n"});
    ASSERT_TRUE(kept.keep(file, changedPlus(file, 2s), body));
    EXPECT_EQ(kept.find(file), body);
    platform::FileIdentity other = file;
    GetParam().change(other);
    EXPECT_EQ(kept.find(other), nullptr);
    // That file has changed since: its reply is dropped, not held beside the next one.
    EXPECT_EQ(kept.find(file), nullptr);
    EXPECT_EQ(body.use_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, KeptListingIdentity,
    ::testing::Values(IdentityCase{"volume", [](platform::FileIdentity& f) { f.volume += 1; }},
                      IdentityCase{"file_number", [](platform::FileIdentity& f) { f.fileLow += 1; }},
                      IdentityCase{"file_number_high_half", [](platform::FileIdentity& f) { f.fileHigh = 1; }},
                      IdentityCase{"size", [](platform::FileIdentity& f) { f.size += 1; }},
                      IdentityCase{"modified_by_a_nanosecond", [](platform::FileIdentity& f) { f.modified += 1ns; }},
                      IdentityCase{"changed_by_a_nanosecond", [](platform::FileIdentity& f) { f.changed += 1ns; }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(KeptListing, KeepsNoReplyLongerThanItsBound) {
    KeptListing kept(10);
    const platform::FileIdentity file = someFile();
    const KeptListing::Body atTheBound = bodyOf({"[1234", "5678]"});
    EXPECT_TRUE(kept.keep(file, changedPlus(file, 2s), atTheBound));
    EXPECT_EQ(kept.find(file), atTheBound);
    EXPECT_FALSE(kept.keep(file, changedPlus(file, 2s), bodyOf({"[1234", "5678]", "\n"})));
    // The longer reply is not kept, and the one before it is gone too.
    EXPECT_EQ(kept.find(file), nullptr);
}

TEST(KeptListing, HoldsOneReplyAndDropsItOnAChange) {
    KeptListing kept;
    platform::FileIdentity first = someFile();
    platform::FileIdentity second = someFile();
    second.fileLow += 1;
    const KeptListing::Body firstBody = bodyOf({"[1]\n"});
    const KeptListing::Body secondBody = bodyOf({"[2]\n"});
    ASSERT_TRUE(kept.keep(first, changedPlus(first, 2s), firstBody));
    ASSERT_TRUE(kept.keep(second, changedPlus(second, 2s), secondBody));
    EXPECT_EQ(firstBody.use_count(), 1);
    EXPECT_EQ(kept.find(second), secondBody);
    // A listing that may not be kept drops the one before it as well.
    EXPECT_FALSE(kept.keep(first, changedPlus(first, 0s), firstBody));
    EXPECT_EQ(kept.find(second), nullptr);

    ASSERT_TRUE(kept.keep(second, changedPlus(second, 2s), secondBody));
    kept.drop();
    EXPECT_EQ(kept.find(second), nullptr);
    EXPECT_EQ(secondBody.use_count(), 1);
}

TEST(KeptListing, FileJustWrittenIsNotKeptByTheRealClock) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("quorvane-kept-" + std::to_string(std::random_device{}()));
    std::ofstream(path, std::ios::binary) << "alice:x\n";
    // Read before the open, as a listing does.
    const Clock::time_point scanBegan = Clock::now();
    Result<platform::File> opened = platform::openFile(path.string(), platform::OpenFor::reading);
    ASSERT_TRUE(opened) << opened.error();
    Result<platform::FileIdentity> file = platform::identityOf(*opened);
    ASSERT_TRUE(file) << file.error();
    KeptListing kept;
    EXPECT_FALSE(kept.keep(*file, scanBegan, bodyOf({R"([{"username":"alice"}])" "\n"})));
    EXPECT_EQ(kept.find(*file), nullptr);
    opened = platform::File();
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace quorvane::users
