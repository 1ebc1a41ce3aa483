// What a copy made by a service that is not root cannot carry: each case
// runs makeReplacementCopy in a child that has given up root, beside a file
// the test (as root) has prepared, and expects a refusal that sends the
// change in place, with nothing left behind.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_replacement.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

struct UnrootedCase {
    const char* label;
    uid_t owner;
    gid_t group;
    mode_t mode;
    mode_t folderMode;
    const char* refusal;  // the start of the failure's text
    friend void PrintTo(const UnrootedCase& c, std::ostream* out) { *out << c.label; }
};

class CopyWithoutRoot : public ::testing::TestWithParam<UnrootedCase> {};

TEST_P(CopyWithoutRoot, IsRefusedAsAccessDenied) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare files for another user";
    const UnrootedCase& c = GetParam();
    const testing::TempDir dir;
    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    const fs::path file = folder / "users.htpasswd";
    std::ofstream(file) << "alice:x\n";
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string copy = (folder / ".users.htpasswd.copy").string();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) ::_exit(90);
        const Status made = makeReplacementCopy(file.string(), copy);
        if (made) ::_exit(91);
        if (made.kind() != ErrorKind::accessDenied) ::_exit(92);
        if (made.error().rfind(c.refusal, 0) != 0) ::_exit(93);
        if (fs::exists(copy)) ::_exit(94);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 91: made; 92: another kind; 93: another text; 94: a copy was left.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CopyWithoutRoot,
    ::testing::Values(
        UnrootedCase{"another_owner", 0, 0, 0644, 0777, "its owner or group cannot be given to a copy"},
        UnrootedCase{"a_group_not_its_own", nobody, 0, 0640, 0777, "its owner or group cannot be given to a copy"},
        UnrootedCase{"folder_not_writable", nobody, nogroup, 0640, 0755, "its folder is not writable by the service"},
        UnrootedCase{"unreadable_file", 0, 0, 0600, 0777, "open "}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvane::platform
