// The search for a program on PATH: which hit is used, which are passed
// over, and when a relative entry refuses the search.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* notFound = "exec: \"htpasswd\": executable file not found in $PATH";
constexpr const char* refused = "exec: \"htpasswd\" resolves to a program in a relative PATH entry (refused)";

// A folder of candidate places, made the working directory so that relative
// entries resolve inside it:
//   htpasswd          executable, in the working directory itself
//   one/htpasswd      executable
//   two/htpasswd      executable, another file
//   link/htpasswd     symbolic link to one/htpasswd (the same file)
//   plain/htpasswd    not executable
//   folder/htpasswd/  a directory
//   dangling/htpasswd symbolic link to nothing
//   empty/            nothing
class FindProgram : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        for (const char* tool : {"htpasswd", "one/htpasswd", "two/htpasswd", "plain/htpasswd"}) {
            dir_.write(tool, "#!/bin/sh\nexit 0\n");
        }
        for (const char* tool : {"htpasswd", "one/htpasswd", "two/htpasswd"}) fs::permissions(root() + tool, fs::perms(0755));
        fs::permissions(root() + "plain/htpasswd", fs::perms(0644));
        fs::create_directories(root() + "folder/htpasswd");
        fs::create_directories(root() + "link");
        fs::create_symlink(root() + "one/htpasswd", root() + "link/htpasswd");
        fs::create_directories(root() + "dangling");
        fs::create_symlink(root() + "nowhere/htpasswd", root() + "dangling/htpasswd");
        fs::create_directories(root() + "empty");
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(previous_); }

    // The folder's absolute path with a trailing "/".
    std::string root() const { return dir_.path().string() + "/"; }

    // Replaces every "@" in `text` with the folder's absolute path.
    std::string expand(std::string text) const {
        const std::string base = dir_.path().string();
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + base.size())) {
            text.replace(at, 1, base);
        }
        return text;
    }

private:
    testing::TempDir dir_;
    fs::path previous_;
};

struct SearchCase {
    const char* path;      // "@" stands for the folder's absolute path
    const char* expected;  // the program's path ("@" expanded), or a failure text
};

TEST_F(FindProgram, ChoosesTheHitTheRulesAllow) {
    const SearchCase cases[] = {
        // Absolute entries: the first hit wins.
        {"@/one", "@/one/htpasswd"},
        {"@/one/", "@/one/htpasswd"},
        {"@/empty:@/two:@/one", "@/two/htpasswd"},
        {"@/one:two", "@/one/htpasswd"},
        // What is not a hit is passed over.
        {"@/plain:@/two", "@/two/htpasswd"},
        {"@/folder:@/two", "@/two/htpasswd"},
        {"@/dangling:@/two", "@/two/htpasswd"},
        {"@/nowhere:@/two", "@/two/htpasswd"},
        // A symbolic link to an executable file is a hit under the link's path.
        {"@/link", "@/link/htpasswd"},
        // Empty entries are skipped, not read as the working directory.
        {"::@/two:", "@/two/htpasswd"},
        {"", notFound},
        {":", notFound},
        {"@/empty:@/plain:@/folder", notFound},
        // A relative hit alone is refused.
        {"one", refused},
        {".", refused},
        {"@/empty:one:", refused},
        // After a relative hit, the next hit decides.
        {"one:@/one", "@/one/htpasswd"},
        {"one:@/link", "@/link/htpasswd"},
        {"one:@/empty:@/plain:@/one", "@/one/htpasswd"},
        {"one:./one:link:@/one", "@/one/htpasswd"},
        {"one:@/two", refused},
        {"one:two:@/one", refused},
        {".:@/one", refused},
        {"link:@/two:@/one", refused},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(std::string("PATH=") + c.path);
        const Result<std::string> found = findProgram("htpasswd", expand(c.path));
        const std::string expected = expand(c.expected);
        if (expected.rfind("exec: ", 0) == 0) {
            ASSERT_FALSE(found.ok()) << found.value();
            EXPECT_EQ(found.error(), expected);
        } else {
            ASSERT_TRUE(found.ok()) << found.error();
            EXPECT_EQ(found.value(), expected);
        }
    }
}

TEST_F(FindProgram, ReadsPathFromTheEnvironmentAtEachCall) {
    const char* saved = std::getenv("PATH");
    const std::string savedPath = saved != nullptr ? saved : "";

    ::setenv("PATH", expand("@/one").c_str(), 1);
    const Result<std::string> first = findProgramOnPath("htpasswd");
    ::setenv("PATH", expand("@/two").c_str(), 1);
    const Result<std::string> second = findProgramOnPath("htpasswd");
    ::unsetenv("PATH");
    const Result<std::string> unset = findProgramOnPath("htpasswd");

    if (saved != nullptr) ::setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value(), expand("@/one/htpasswd"));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value(), expand("@/two/htpasswd"));
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error(), notFound);
}

}  // namespace
}  // namespace quorvane::platform
