// Changes of the password file made on a staged copy and renamed over it:
// what readers, a full disk and a cut change see, the cases that run in
// place as htpasswd does it, and what the replaced file keeps.

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debian_htpasswd.hpp"
#include "platform/system.hpp"
#include "staged_copies.hpp"
#include "users_service.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view inPlaceLine = "Changes to the password file run in place, not on a staged copy: ";
constexpr std::string_view writeBackLine = "published by writing a staged copy back into the file: ";

// `count` entries in the form htpasswd writes, "user00000:$apr1$...".
std::string entries(int count) {
    std::string text;
    char line[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "user%05d:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n", i);
        text += line;
    }
    return text;
}

std::size_t lineCount(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool passwordMatches(const fs::path& file, std::string_view name, std::string_view password) {
    return runHtpasswd({"-vb", file.string(), std::string(name), std::string(password)}) == 0;
}

// The value of an extended attribute, nullopt when it is absent.
std::optional<std::string> attribute(const fs::path& path, const char* name) {
    char value[4096];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

class StagedChanges : public UsersService {
protected:
    void SetUp() override {
        if (runHtpasswd({"-nb", "probe", "probe"}) != 0) GTEST_SKIP() << "htpasswd is not installed";
    }

    // The service with the password file at `path` (relative to the folder,
    // or absolute), the real htpasswd (or the Windows stand-in) on PATH.
    void startOn(const std::string& path) {
        startWithPath(judgingWindowsBuild() && fs::path(path).is_absolute() ? windowsPath(path) : path);
    }
};

TEST_F(StagedChanges, ReaderNeverSeesAnEmptyOrPartialFile) {
    // Another program that checks logins against the file, reading it over
    // and over while the service adds and removes a user.
    constexpr std::size_t users = 20000;
    const int changes = judgingWindowsBuild() ? 40 : 200;
    const std::string text = entries(users);
    dir.write("users.htpasswd", text);
    start();

    std::atomic<bool> done = false;
    std::atomic<std::size_t> reads = 0;
    std::size_t faulty = 0;
    std::string firstFault;
    std::thread reader([&] {
        while (!done) {
            const std::string seen = readWhole(dir.path() / "users.htpasswd");
            ++reads;
            const std::size_t lines = lineCount(seen);
            const bool whole = !seen.empty() && seen.ends_with('\n') && (lines == users || lines == users + 1) &&
                               seen.starts_with("user00000:");
            if (!whole && faulty++ == 0) {
                firstFault = std::to_string(seen.size()) + " bytes, " + std::to_string(lines) + " lines";
            }
        }
    });
    // At least `changes` changes, and on until the reader has had as many
    // looks (a slow reader under a sanitizer), within a bound.
    for (int i = 0; i < changes / 2 || (reads < static_cast<std::size_t>(changes) && i < 10 * changes); ++i) {
        if (HasFatalFailure()) break;
        EXPECT_EQ(addUser("newbie", "pw").status, 201) << service->stderrText();
        EXPECT_EQ(remove("newbie").status, 200) << service->stderrText();
        if (HasFailure()) break;
    }
    done = true;
    reader.join();
    EXPECT_EQ(faulty, 0u) << "of " << reads << " reads; the first: " << firstFault;
    EXPECT_EQ(dir.read("users.htpasswd"), text);
    EXPECT_TRUE(stagedCopiesIn(dir.path()).empty());
}

// A small file system of its own, filled up, where the test may mount one.
class FullFileSystem : public StagedChanges {
protected:
    void SetUp() override {
        StagedChanges::SetUp();
        if (IsSkipped()) return;
        QUORVANE_SKIP_ON_WINDOWS("the file system is filled from Linux; the rest is the same code");
        mount = dir.path() / "small";
        fs::create_directory(mount);
        if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(mount.c_str(), MNT_DETACH);
    }

    // Writes until the file system has no byte left.
    void fill() {
        const int fd = ::open((mount / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(64 * 1024, 'x');
        while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
        }
        while (::write(fd, "x", 1) == 1) {
        }
        ::close(fd);
    }

    fs::path mount;
    bool mounted = false;
};

TEST_F(FullFileSystem, LeavesTheFileAsItWasAndTheNextChangeIsWhole) {
    // Just below a page boundary, so that writing one more entry in place
    // needs a page the file system no longer has.
    std::string text = entries(4000);
    while (text.size() % 4096 != 4096 - 10) text += "#\n";
    const fs::path file = mount / "users.htpasswd";
    {
        std::ofstream(file, std::ios::binary) << text;
    }
    startOn(file.string());
    fill();

    const HttpReply failed = addUser("newbie", "first");
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(failed.body.starts_with("사용자 추가 실패: ")) << failed.body;
    EXPECT_NE(failed.body.find(platform::errorText(ENOSPC)), std::string::npos) << failed.body;
    // The copy could not be made: htpasswd never ran.
    EXPECT_EQ(logCount("staging the change: "), 1u) << service->stderrText();
    EXPECT_EQ(logCount("Error executing htpasswd"), 0u) << service->stderrText();
    EXPECT_EQ(readWhole(file), text);
    EXPECT_TRUE(stagedCopiesIn(mount).empty());
    const HttpReply removal = remove("user00001");
    EXPECT_EQ(removal.status, 500);
    EXPECT_EQ(readWhole(file), text);

    fs::remove(mount / "filler");
    EXPECT_EQ(addUser("newbie", "second").status, 201) << service->stderrText();
    EXPECT_TRUE(passwordMatches(file, "newbie", "second"));
    EXPECT_EQ(lineCount(readWhole(file)), lineCount(text) + 1);
}

TEST_F(FullFileSystem, AWriteBackFindsTheDiskFullBeforeItChangesAByte) {
    // A hard link: the copy is written back. The stand-in makes the copy
    // larger by more than the disk then has left, as a long new line would.
    const std::string text = entries(4000);
    const fs::path file = mount / "users.htpasswd";
    {
        std::ofstream(file, std::ios::binary) << text;
    }
    fs::create_hard_link(file, mount / "other-name");
    writeTool("bin/htpasswd", "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' y >> \"$2\"\necho >> \"$2\"\ncat /dev/zero > '" +
                                  (mount / "filler").string() + "' 2>/dev/null\nexit 0\n");
    startWithPath(file.string(), (dir.path() / "bin").string() + ":/usr/bin:/bin");

    const HttpReply failed = addUser("newbie", "first");
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(failed.body.starts_with("사용자 추가 실패: reserve space for ")) << failed.body;
    EXPECT_NE(failed.body.find(platform::errorText(ENOSPC)), std::string::npos) << failed.body;
    EXPECT_EQ(logCount("publishing the change: reserve space for "), 1u) << service->stderrText();
    EXPECT_EQ(readWhole(file), text);
    EXPECT_EQ(readWhole(mount / "other-name"), text);
    EXPECT_TRUE(stagedCopiesIn(mount).empty());
    // No marked copy; the service's kept tool folder is empty.
    static const std::regex marked(R"(\..+\.publishing-[0-9a-f]{16})");
    static const std::regex tool(R"(\..+\.tool-[0-9a-f]{16})");
    for (const auto& entry : fs::directory_iterator(mount)) {
        EXPECT_FALSE(std::regex_match(entry.path().filename().string(), marked)) << entry.path();
        if (std::regex_match(entry.path().filename().string(), tool)) EXPECT_TRUE(fs::is_empty(entry.path())) << entry.path();
    }
}

// Where renaming a copy over the file would change what others see, the
// finished copy is written back into the file itself (only a file that does
// not exist yet is left to htpasswd), and the start-up log says why once.
struct InPlaceCase {
    const char* label;
    const char* line;  // the start of the start-up line that tells the way
    bool fileExists;
    friend void PrintTo(const InPlaceCase& c, std::ostream* out) { *out << c.label; }
};

class InPlace : public StagedChanges, public ::testing::WithParamInterface<InPlaceCase> {
protected:
    void TearDown() override {
        if (locked) setImmutable(dir.path() / "locked", false);
    }

    // A folder even root may not create files in; only root may mark one.
    static bool setImmutable(const fs::path& folder, bool on) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    bool locked = false;
};

TEST_P(InPlace, ChangesTheFileItselfAsHtpasswdDoes) {
    const InPlaceCase& c = GetParam();
    const std::string label = c.label;
    std::string path = "users.htpasswd";
    if (label == "no_file") {
        // Nothing to prepare.
    } else if (label == "hard_link") {
        QUORVANE_SKIP_ON_WINDOWS("the hard link is made from Linux");
        dir.write(path, "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
        fs::create_hard_link(dir.path() / path, dir.path() / "other-name");
    } else if (label == "unwritable_folder") {
        QUORVANE_SKIP_ON_WINDOWS("file modes and flags do not bind a Windows program under wine");
        path = "locked/users.htpasswd";
        dir.write(path, "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
        if (::geteuid() == 0) {
            locked = setImmutable(dir.path() / "locked", true);
            if (!locked) GTEST_SKIP() << "this file system cannot mark a folder immutable";
        } else {
            fs::permissions(dir.path() / "locked", fs::perms(0555));
        }
    }
    const ino_t before = inodeOf(dir.path() / path);
    startOn(path);
    EXPECT_EQ(logCount(c.line), 1u) << service->stderrText();

    const HttpReply reply = addUser("bob", "pw");
    if (!c.fileExists) {
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, "사용자 추가 실패: htpasswd: cannot modify file users.htpasswd; use '-c' to create it\n");
        EXPECT_FALSE(fs::exists(dir.path() / path));
        return;
    }
    EXPECT_EQ(reply.status, 201) << service->stderrText();
    EXPECT_EQ(inodeOf(dir.path() / path), before);
    EXPECT_TRUE(passwordMatches(dir.path() / path, "bob", "pw"));
    if (label == "hard_link") EXPECT_EQ(dir.read("other-name"), dir.read(path));
    EXPECT_EQ(remove("alice").status, 200);
    EXPECT_EQ(inodeOf(dir.path() / path), before);
    EXPECT_TRUE(stagedCopiesIn((dir.path() / path).parent_path()).empty());
    if (fs::exists(dir.path() / ".quorvane-changes")) {
        // Nothing but the service's kept tool folder, empty.
        static const std::regex tool(R"(\..+\.tool-[0-9a-f]{16})");
        for (const auto& entry : fs::directory_iterator(dir.path() / ".quorvane-changes")) {
            EXPECT_TRUE(std::regex_match(entry.path().filename().string(), tool)) << entry.path();
            EXPECT_TRUE(fs::is_directory(entry.path()) && fs::is_empty(entry.path())) << entry.path();
        }
        EXPECT_EQ(fs::status(dir.path() / ".quorvane-changes").permissions(), fs::perms(0700));
    }
    if (label == "unwritable_folder" && ::geteuid() != 0) fs::permissions(dir.path() / "locked", fs::perms(0755));
}

INSTANTIATE_TEST_SUITE_P(
    Files, InPlace,
    ::testing::Values(InPlaceCase{"no_file", "run in place, not on a staged copy: the file does not exist", false},
                      InPlaceCase{"hard_link", "published by writing a staged copy back into the file: it has 2 hard links",
                                  true},
                      InPlaceCase{"unwritable_folder",
                                  "published by writing a staged copy back into the file: its folder is not writable "
                                  "by the service",
                                  true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(StagedChanges, ReplacedFileKeepsItsOwnerModeAclAndAttributes) {
    QUORVANE_SKIP_ON_WINDOWS("owners, modes and ACLs of POSIX systems");
    const fs::path file = dir.path() / "users.htpasswd";
    dir.write("users.htpasswd", "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
    ::chmod(file.c_str(), 0640);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    }
    const std::string acl = "setfacl -m u:1234:r,g:2345:rw '" + file.string() + "'";
    if (std::system(acl.c_str()) != 0) GTEST_SKIP() << "this file system keeps no ACLs";
    ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "admin", 5, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const auto aclBefore = attribute(file, "system.posix_acl_access");
    ASSERT_TRUE(aclBefore);
    start();

    for (const char* name : {"bob", "carol"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(addUser(name, "pw").status, 201) << service->stderrText();
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(attribute(file, "system.posix_acl_access"), aclBefore);
        EXPECT_EQ(attribute(file, "user.origin"), "admin");
        EXPECT_TRUE(passwordMatches(file, name, "pw"));
        before.st_ino = after.st_ino;
    }
    EXPECT_TRUE(stagedCopiesIn(dir.path()).empty());
    EXPECT_EQ(logCount(inPlaceLine), 0u) << service->stderrText();
    EXPECT_EQ(logCount(writeBackLine), 0u) << service->stderrText();
}

struct LinkCase {
    const char* label;
    bool absolute;
    friend void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.label; }
};

class LinkedFile : public StagedChanges, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedFile, IsReplacedAndTheLinkStays) {
    QUORVANE_SKIP_ON_WINDOWS("symbolic links are made from Linux");
    dir.write("data/real.htpasswd", "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
    const fs::path target = GetParam().absolute ? dir.path() / "data/real.htpasswd" : fs::path("data/real.htpasswd");
    fs::create_symlink(target, dir.path() / "users.htpasswd");
    const ino_t before = inodeOf(dir.path() / "data/real.htpasswd");
    start();

    ASSERT_EQ(addUser("bob", "pw").status, 201) << service->stderrText();
    // A new file took the name (the old one was still there when it was made).
    EXPECT_NE(inodeOf(dir.path() / "data/real.htpasswd"), before);
    ASSERT_EQ(remove("alice").status, 200) << service->stderrText();
    EXPECT_TRUE(fs::is_symlink(dir.path() / "users.htpasswd"));
    EXPECT_EQ(fs::read_symlink(dir.path() / "users.htpasswd"), target);
    EXPECT_TRUE(passwordMatches(dir.path() / "data/real.htpasswd", "bob", "pw"));
    EXPECT_EQ(list().body, R"([{"username":"bob"}])" "\n");
    EXPECT_TRUE(stagedCopiesIn(dir.path()).empty());
    EXPECT_TRUE(stagedCopiesIn(dir.path() / "data").empty());
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedFile,
                         ::testing::Values(LinkCase{"relative", false}, LinkCase{"absolute", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(StagedChanges, CopiesLeftByACrashAreRemovedAtStartAndByTheNextChange) {
    dir.write("users.htpasswd", "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
    dir.write(".users.htpasswd.staged-0123456789abcdef", "alice:cut");
    // Not copies of this file in the service's form: they stay.
    dir.write(".users.htpasswd.staged-mine", "x");
    dir.write(".other.htpasswd.staged-0123456789abcdef", "x");
    dir.write("users.htpasswd.staged-0123456789abcdef", "x");
    start();
    EXPECT_FALSE(fs::exists(dir.path() / ".users.htpasswd.staged-0123456789abcdef"));

    dir.write(".users.htpasswd.staged-fedcba9876543210", "alice:cut");
    EXPECT_EQ(list().body, R"([{"username":"alice"}])" "\n");
    ASSERT_EQ(addUser("bob", "pw").status, 201) << service->stderrText();
    EXPECT_FALSE(fs::exists(dir.path() / ".users.htpasswd.staged-fedcba9876543210"));
    EXPECT_EQ(stagedCopiesIn(dir.path()), std::vector<std::string>{".other.htpasswd.staged-0123456789abcdef"});
    for (const char* kept : {".users.htpasswd.staged-mine", "users.htpasswd.staged-0123456789abcdef"}) {
        EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
    }
    EXPECT_EQ(list().body, R"([{"username":"alice"},{"username":"bob"}])" "\n");
}

TEST_F(StagedChanges, AServiceKilledDuringAChangeLeavesTheFileWhole) {
    QUORVANE_SKIP_ON_WINDOWS("its stand-in for htpasswd is a POSIX shell script");
    const std::string text = entries(100);
    dir.write("users.htpasswd", text);
    // Empties the file it is given and writes a part of it, as htpasswd's
    // copy back does, then hangs until it is killed.
    writeTool("bin/htpasswd",
              "#!/bin/sh\n: > \"$2\"\nhead -c 100 users.htpasswd > \"$2\"\necho $$ > tool.pid\nexec /bin/sleep 600\n");
    start(ServiceOptions{.pathEnv = (dir.path() / "bin").string()});

    Connection adding(service->port());
    ASSERT_TRUE(adding.send(
        "POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 36\r\nConnection: close\r\n\r\n"
        R"({"username":"newbie","password":"p"})"));
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         !dir.read("tool.pid").ends_with('\n') && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
    }
    const std::string toolPid = dir.read("tool.pid");
    ASSERT_TRUE(toolPid.ends_with('\n'));
    ::kill(service->pid(), SIGKILL);
    service->waitForExit(10s);
    ::kill(static_cast<pid_t>(std::stol(toolPid)), SIGKILL);

    EXPECT_EQ(dir.read("users.htpasswd"), text);
    EXPECT_EQ(stagedCopiesIn(dir.path()).size(), 1u);
    start();
    EXPECT_TRUE(stagedCopiesIn(dir.path()).empty());
    const std::string listed = list().body;
    EXPECT_TRUE(listed.starts_with(R"([{"username":"user00000"},)")) << listed;
    EXPECT_TRUE(listed.ends_with(R"({"username":"user00099"}])" "\n")) << listed;
}

// htpasswd runs in a process group of its own, so it outlives a service
// killed during its run. It holds the change lock with the service: another
// instance's change, and with it the removal of what cut changes left, waits
// until that run has ended, instead of taking its temporary folder and its
// copy from under it (htpasswd then writes its copy of the hashes to /tmp).
TEST_F(StagedChanges, AToolOutlivingAKilledServiceHoldsTheChangeLockUntilItEnds) {
    QUORVANE_SKIP_ON_WINDOWS("its stand-in for htpasswd is a POSIX shell script; a Windows lock is its process's alone");
    dir.write("users.htpasswd", entries(10));
    dir.write("hold", "");
    // Waits while "hold" exists (a minute at most), notes whether its
    // temporary folder is still there, then adds its user to the copy. Its
    // notes go to this test's folder, whichever service runs it.
    const std::string here = dir.path().string();
    writeTool("bin/htpasswd",
              "#!/bin/sh\ncd '" + here + "' || exit 1\necho $$ >> tool.pids\ni=0\n"
              "while [ -e hold ] && [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done\n"
              "if [ -d \"$TMPDIR\" ]; then echo kept >> tool.folders; else echo gone >> tool.folders; fi\n"
              "echo \"$3:\\$apr1\\$abcdefgh\\$ABCDEFGHIJKLMNOPQRSTUV\" >> \"$2\"\n");
    const ServiceOptions options{.pathEnv = (dir.path() / "bin").string()};
    TempDir otherDir;
    const std::string config = R"({"htpasswdPath":")" + (dir.path() / "users.htpasswd").string() + R"(","port":)" +
                               std::string(kPortSlot) + "}";
    const auto other = Service::start(otherDir, ServiceOptions{.configJson = config, .pathEnv = options.pathEnv});
    ASSERT_TRUE(other->running()) << other->stderrText();
    start(options);

    Connection adding(service->port());
    ASSERT_TRUE(adding.send(
        "POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 33\r\nConnection: close\r\n\r\n"
        R"({"username":"cut","password":"p"})"));
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         !dir.read("tool.pids").ends_with('\n') && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(dir.read("tool.pids").ends_with('\n'));
    ::kill(service->pid(), SIGKILL);
    service->waitForExit(10s);

    // The other service's add waits for the lock the killed run still holds.
    std::thread release([&] {
        std::this_thread::sleep_for(1s);
        fs::remove(dir.path() / "hold");
    });
    const HttpReply added = request(other->port(), "POST", "/api/users", R"({"username":"later","password":"p"})",
                                    {{"Content-Type", "application/json"}});
    release.join();
    EXPECT_EQ(added.status, 201) << other->stderrText();
    EXPECT_EQ(dir.read("tool.folders"), "kept\nkept\n") << other->stderrText();
    const std::string text = dir.read("users.htpasswd");
    EXPECT_NE(text.find("\nlater:"), std::string::npos) << text;
    EXPECT_EQ(text.find("\ncut:"), std::string::npos) << "a killed service's change was published";
    EXPECT_TRUE(stagedCopiesIn(dir.path()).empty());
}

TEST_F(StagedChanges, PathBeginningWithAHyphenReachesTheToolAsAPath) {
    dir.write("-users.htpasswd", "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
    startOn("-users.htpasswd");
    EXPECT_EQ(addUser("bob", "pw").status, 201) << service->stderrText();
    EXPECT_TRUE(passwordMatches(dir.path() / "-users.htpasswd", "bob", "pw"));
    EXPECT_EQ(remove("alice").status, 200) << service->stderrText();
    EXPECT_EQ(list().body, R"([{"username":"bob"}])" "\n");
}

TEST_F(UsersService, PathBeginningWithAHyphenChangedInPlaceGetsADotSlash) {
    // No file, so the change runs in place on the configured path.
    writeTool("bin/htpasswd", recordingTool);
    startWithPath("-users.htpasswd", (dir.path() / "bin").string());
    EXPECT_EQ(addUser("alice", "pw").status, 201);
    EXPECT_EQ(toolArgs(), "-i\n./-users.htpasswd\nalice\n--\n");
    EXPECT_EQ(logCount("HTPASSWD_PATH: -users.htpasswd\n"), 1u) << service->stderrText();
}

// The names below `root` (recursively) that match `pattern`.
std::vector<std::string> filesMatching(const fs::path& root, const std::regex& pattern) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (std::regex_match(it->path().filename().string(), pattern)) found.push_back(it->path().string());
    }
    return found;
}

// htpasswd's temporary folders in `folder`: each running service keeps one
// beside the copies it makes.
std::vector<std::string> toolFolders(const fs::path& folder) {
    static const std::regex tool(R"(\..+\.tool-[0-9a-f]{16})");
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (std::regex_match(entry.path().filename().string(), tool)) found.push_back(entry.path().string());
    }
    return found;
}

// What a change may leave in a folder: staged, marked and temporary copies,
// and a tool folder with anything in it (a service's kept one is empty
// between its changes).
std::vector<std::string> changeLeftovers(const fs::path& folder) {
    static const std::regex leftover(R"(\..+\.(staged|publishing)-[0-9a-f]{16}|htpasswd\.tmp\..*)");
    std::vector<std::string> found = filesMatching(folder, leftover);
    for (const std::string& tool : toolFolders(folder)) {
        if (!fs::is_directory(tool) || !fs::is_empty(tool)) found.push_back(tool);
    }
    return found;
}

// The processes whose parent is `parent` and whose name is `name`.
std::vector<pid_t> childrenNamed(pid_t parent, std::string_view name) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && line.substr(open + 1, close - open - 1) == name) children.push_back(std::stoi(pid));
    }
    return children;
}

// Sets or clears a chattr flag; false where the file system or the rights
// do not allow it.
bool setFileFlag(const fs::path& path, int flag, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | flag) : (flags & ~flag);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

int fileFlags(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
    if (fd >= 0) ::close(fd);
    return flags;
}

bool wellFormed(std::string_view text, std::size_t lines) {
    return text.ends_with('\n') && lineCount(text) == lines && text.find('\0') == std::string_view::npos;
}

class PublishedChanges : public StagedChanges {
protected:
    void SetUp() override {
        StagedChanges::SetUp();
        if (IsSkipped()) return;
        QUORVANE_SKIP_ON_WINDOWS("links, mounts, flags and processes are made and watched from Linux");
    }
};

TEST_F(PublishedChanges, AHardLinkMadeWhileServingIsKeptAndLoggedOnce) {
    const fs::path file = dir.path() / "users.htpasswd";
    dir.write("users.htpasswd", "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
    start();
    // The start-up line names the plain way, and no change repeats it.
    EXPECT_EQ(logCount("published by"), 1u) << service->stderrText();
    ASSERT_EQ(addUser("bob", "pw").status, 201) << service->stderrText();

    // A backup tool gives the file a second name.
    fs::create_hard_link(file, dir.path() / "backup.htpasswd");
    const ino_t linked = inodeOf(file);
    for (const char* name : {"carol", "dave"}) {
        ASSERT_EQ(addUser(name, "pw").status, 201) << service->stderrText();
        EXPECT_EQ(inodeOf(file), linked);
        EXPECT_TRUE(passwordMatches(dir.path() / "backup.htpasswd", name, "pw"));
    }
    ASSERT_EQ(remove("alice").status, 200) << service->stderrText();
    EXPECT_EQ(dir.read("backup.htpasswd"), dir.read("users.htpasswd"));
    EXPECT_EQ(lineCount(dir.read("backup.htpasswd")), 3u);
    EXPECT_EQ(logCount("now published by writing a staged copy back into the file: it has 2 hard links"), 1u)
        << service->stderrText();

    // The second name goes: a rename serves again, and the log says so once.
    fs::remove(dir.path() / "backup.htpasswd");
    ASSERT_EQ(addUser("erin", "pw").status, 201) << service->stderrText();
    ASSERT_EQ(addUser("frank", "pw").status, 201) << service->stderrText();
    EXPECT_EQ(logCount("now published by renaming a staged copy over it"), 1u) << service->stderrText();
    EXPECT_TRUE(changeLeftovers(dir.path()).empty());
}

// Two instances on one file (a rolling update, a second unit started by
// hand) take turns through the change lock.
TEST_F(StagedChanges, TwoServicesOnOneFileLoseNoChangeAndKeepItsMode) {
    const fs::path file = dir.path() / "shared/users.htpasswd";
    dir.write("shared/users.htpasswd", entries(2000));
    ::chmod(file.c_str(), 0600);
    const std::string configured = judgingWindowsBuild() ? windowsPath(file) : file.string();
    TempDir otherDir;
    std::unique_ptr<Service> services[2];
    TempDir* dirs[2] = {&dir, &otherDir};
    for (int i = 0; i < 2; ++i) {
        std::string config = R"({"htpasswdPath":)";
        appendJsonString(config, configured);
        config += R"(,"port":)" + std::string(quorvane::testing::kPortSlot) + "}";
        services[i] = Service::start(*dirs[i], ServiceOptions{.configJson = std::move(config)});
        ASSERT_TRUE(services[i]->running()) << services[i]->stderrText();
    }
    constexpr int addsEach = 40;
    std::vector<std::string> answered[2];
    std::thread adders[2];
    for (int i = 0; i < 2; ++i) {
        adders[i] = std::thread([&, i] {
            for (int n = 0; n < addsEach; ++n) {
                const std::string name = "s" + std::to_string(i) + "u" + std::to_string(n);
                const std::string body = R"({"username":")" + name + R"(","password":"pw"})";
                const HttpReply reply = request(services[i]->port(), "POST", "/api/users", body,
                                                {{"Content-Type", "application/json"}});
                if (reply.status == 201) answered[i].push_back(name);
            }
        });
    }
    for (std::thread& adder : adders) adder.join();
    const std::string text = readWhole(file);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(answered[i].size(), static_cast<std::size_t>(addsEach)) << services[i]->stderrText();
        for (const std::string& name : answered[i]) {
            EXPECT_NE(text.find("\n" + name + ":"), std::string::npos) << name << " was answered 201 but is not in the file";
        }
    }
    EXPECT_EQ(lineCount(text), 2000u + 2 * addsEach);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    if (!judgingWindowsBuild()) EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(changeLeftovers(file.parent_path()).empty());
    // One kept tool folder a service at most, whichever removed the other's.
    EXPECT_LE(toolFolders(file.parent_path()).size(), 2u);
}

TEST_F(PublishedChanges, HtpasswdKilledDuringARunLeavesNoTemporaryCopy) {
    // htpasswd writes the whole file to a temporary copy first; a large
    // file gives the kill time to land while that copy exists.
    dir.write("users.htpasswd", entries(200000));
    const fs::path shared = dir.path() / "shared-tmp";
    fs::create_directory(shared);
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", shared.c_str(), 1);
    start();
    if (before) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");

    static const std::regex toolCopy(R"(htpasswd\.tmp\..*)");
    int killed = 0;
    for (int trial = 0; trial < 5 && killed < 2; ++trial) {
        Connection adding(service->port());
        ASSERT_TRUE(adding.send("POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 36\r\n\r\n"
                                R"({"username":"newbie","password":"p"})"));
        // Killed once its temporary copy exists, wherever it is made.
        bool done = false;
        for (auto deadline = std::chrono::steady_clock::now() + 20s; !done && std::chrono::steady_clock::now() < deadline;) {
            const std::vector<pid_t> tools = childrenNamed(service->pid(), "htpasswd");
            if (!tools.empty() && (!filesMatching(dir.path(), toolCopy).empty() || !filesMatching("/tmp", toolCopy).empty())) {
                for (const pid_t tool : tools) ::kill(tool, SIGKILL);
                ++killed;
                done = true;
            }
        }
        const HttpReply reply = adding.read();
        if (done) {
            EXPECT_EQ(reply.status, 500) << reply.body;
        }
    }
    ASSERT_GT(killed, 0) << "no run of htpasswd was caught with its temporary copy";
    EXPECT_TRUE(filesMatching(dir.path(), toolCopy).empty());
    EXPECT_TRUE(filesMatching(shared, toolCopy).empty());
    EXPECT_TRUE(changeLeftovers(dir.path()).empty()) << changeLeftovers(dir.path()).front();
    EXPECT_EQ(lineCount(dir.read("users.htpasswd")), 200000u);
}

struct FlagCase {
    const char* label;
    int flag;
    const char* reason;  // "" when the change is made and the flag kept
    friend void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.label; }
};

class FlaggedFile : public PublishedChanges, public ::testing::WithParamInterface<FlagCase> {
protected:
    void TearDown() override {
        if (flagged) setFileFlag(dir.path() / "users.htpasswd", GetParam().flag, false);
    }
    bool flagged = false;
};

TEST_P(FlaggedFile, IsRefusedWithItsReasonOrKeepsTheFlag) {
    const FlagCase& c = GetParam();
    const std::string text = "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n";
    dir.write("users.htpasswd", text);
    const fs::path file = dir.path() / "users.htpasswd";
    flagged = setFileFlag(file, c.flag, true);
    if (!flagged) GTEST_SKIP() << "this file system or these rights cannot set chattr flags: " << std::strerror(errno);
    start();

    const HttpReply added = addUser("bob", "pw");
    const HttpReply removed = remove("alice");
    if (std::string_view(c.reason).empty()) {
        EXPECT_EQ(added.status, 201) << added.body;
        EXPECT_EQ(removed.status, 200) << removed.body;
        EXPECT_TRUE(passwordMatches(file, "bob", "pw"));
        EXPECT_NE(fileFlags(file) & c.flag, 0) << "the flag was dropped";
        return;
    }
    const std::string reason = std::string("users.htpasswd") + c.reason;
    EXPECT_EQ(added.status, 500);
    EXPECT_EQ(added.body, "사용자 추가 실패: " + reason + "\n");
    EXPECT_EQ(removed.status, 500);
    EXPECT_EQ(removed.body, "사용자 삭제 실패: " + reason + "\n");
    EXPECT_EQ(logCount("staging the change: " + reason), 2u) << service->stderrText();
    EXPECT_EQ(logCount("refused: " + reason), 1u) << service->stderrText();
    EXPECT_EQ(dir.read("users.htpasswd"), text);
    EXPECT_TRUE(changeLeftovers(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, FlaggedFile,
    ::testing::Values(FlagCase{"immutable", FS_IMMUTABLE_FL, " is immutable (chattr +i): no change can be made to it"},
                      FlagCase{"append_only", FS_APPEND_FL,
                               " is append-only (chattr +a): no line can be changed or removed in it"},
                      FlagCase{"no_dump", FS_NODUMP_FL, ""}, FlagCase{"no_atime", FS_NOATIME_FL, ""},
                      FlagCase{"synchronous", FS_SYNC_FL, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The file a container gets: one file bind-mounted over another name. In a
// mount namespace of the test's own, so the machine's mounts stay as they
// are.
TEST_F(PublishedChanges, ABindMountedFileIsChangedBehindItsMount) {
    if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    dir.write("host/users.htpasswd", "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
    dir.write("data/users.htpasswd", "");
    const fs::path host = dir.path() / "host/users.htpasswd", mounted = dir.path() / "data/users.htpasswd";
    ASSERT_EQ(::mount(host.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    startWithPath("data/users.htpasswd");
    EXPECT_EQ(logCount("published by writing a staged copy back into the file: it is a mount point or on another "
                       "mount than its folder"),
              1u)
        << service->stderrText();

    EXPECT_EQ(addUser("bob", "pw").status, 201) << service->stderrText();
    EXPECT_EQ(remove("alice").status, 200) << service->stderrText();
    EXPECT_EQ(list().body, R"([{"username":"bob"}])" "\n");
    service.reset();
    ::umount2(mounted.c_str(), MNT_DETACH);
    EXPECT_TRUE(passwordMatches(host, "bob", "pw"));
    EXPECT_EQ(lineCount(readWhole(host)), 1u);
    EXPECT_TRUE(changeLeftovers(dir.path()).empty());
}

TEST_F(PublishedChanges, AStopInTheMiddleOfAWriteBackEndsOldOrNewAtTheNextStart) {
    constexpr std::size_t users = 200000;
    const std::string text = entries(users);
    const fs::path file = dir.path() / "users.htpasswd";
    dir.write("users.htpasswd", text);
    fs::create_hard_link(file, dir.path() / "other-name");
    static const std::regex marked(R"(\.users\.htpasswd\.publishing-[0-9a-f]{16})");
    int caught = 0;
    std::size_t lines = users;
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        start();
        // Whatever the last trial left is whole again before anything is served.
        const std::string seen = readWhole(file);
        EXPECT_TRUE(wellFormed(seen, lines) || wellFormed(seen, lines + 1)) << seen.size() << " bytes";
        lines = lineCount(seen);
        EXPECT_TRUE(filesMatching(dir.path(), marked).empty());
        EXPECT_EQ(inodeOf(file), inodeOf(dir.path() / "other-name"));

        Connection adding(service->port());
        const std::string name = "newbie" + std::to_string(trial);
        const std::string body = R"({"username":")" + name + R"(","password":"p"})";
        ASSERT_TRUE(adding.send("POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
        // Killed as soon as the finished copy is marked: the write into the
        // file is under way or just over.
        // (Or at once, should the write-back be over before a look finds
        // the mark: the file has its new size then.)
        const auto sizeBefore = fs::file_size(file);
        for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
            bool marking = false;
            for (const auto& entry : fs::directory_iterator(dir.path())) {
                marking = marking || entry.path().filename().string().starts_with(".users.htpasswd.publishing-");
            }
            std::error_code ignored;
            if (marking || fs::file_size(file, ignored) != sizeBefore) break;
        }
        ::kill(service->pid(), SIGKILL);
        service->waitForExit(10s);
        if (!filesMatching(dir.path(), marked).empty()) ++caught;
        service.reset();
    }
    start();
    const std::string last = readWhole(file);
    EXPECT_TRUE(wellFormed(last, lines) || wellFormed(last, lines + 1)) << last.size() << " bytes";
    EXPECT_EQ(readWhole(dir.path() / "other-name"), last);
    EXPECT_TRUE(changeLeftovers(dir.path()).empty());
    // How many kills found the marked copy still there (the write cut).
    RecordProperty("cut_write_backs", caught);
}

// The state a stop in the middle of a write-back leaves, made by hand: the
// file half new, half old, and the finished copy under its marked name. The
// next start writes the copy over the file before it serves.
TEST_F(PublishedChanges, ACopyMarkedAsBeingPublishedIsWrittenOverTheFileAtStart) {
    const std::string before = entries(3000);
    const std::string after = before.substr(before.find('\n') + 1);  // user00000 removed: every line moves
    const std::string torn = after.substr(0, 60000) + before.substr(60000);
    dir.write("data/users.htpasswd", torn);
    fs::create_hard_link(dir.path() / "data/users.htpasswd", dir.path() / "data/other-name");
    const ino_t inode = inodeOf(dir.path() / "data/users.htpasswd");
    dir.write("data/.users.htpasswd.publishing-0123456789abcdef", after);
    // Another file's mark is not this file's.
    dir.write("data/.other.htpasswd.publishing-0123456789abcdef", "x:y\n");
    startWithPath("data/users.htpasswd");
    EXPECT_EQ(dir.read("data/users.htpasswd"), after);
    EXPECT_EQ(dir.read("data/other-name"), after);
    EXPECT_EQ(inodeOf(dir.path() / "data/users.htpasswd"), inode);
    EXPECT_FALSE(fs::exists(dir.path() / "data/.users.htpasswd.publishing-0123456789abcdef"));
    EXPECT_TRUE(fs::exists(dir.path() / "data/.other.htpasswd.publishing-0123456789abcdef"));
    EXPECT_EQ(logCount("The password file was written again from data/.users.htpasswd.publishing-0123456789abcdef"), 1u)
        << service->stderrText();
    EXPECT_TRUE(list().body.starts_with(R"([{"username":"user00001"},)"));
}

// A stand-in that ruins the copy it is given and fails: the file keeps its
// bytes and its identity.
// htpasswd's private folder is made once and emptied after every run, not
// made and removed each time; a stop removes it, and a kill leaves it to
// the next start.
TEST_F(PublishedChanges, TheToolFolderIsKeptEmptyBetweenChangesAndGoneAfterAStop) {
    dir.write("users.htpasswd", entries(100));
    start();
    ASSERT_EQ(addUser("newbie", "pw").status, 201) << service->stderrText();
    const std::vector<std::string> kept = toolFolders(dir.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(fs::is_empty(kept.front()));
    struct stat info {};
    ASSERT_EQ(::stat(kept.front().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Its mode changed meanwhile: made 0700 again.
    ::chmod(kept.front().c_str(), 0755);
    ASSERT_EQ(remove("newbie").status, 200) << service->stderrText();
    EXPECT_EQ(toolFolders(dir.path()), kept);
    ASSERT_EQ(::stat(kept.front().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Removed meanwhile (another service's tidy): made again.
    fs::remove(kept.front());
    ASSERT_EQ(addUser("again", "pw").status, 201) << service->stderrText();
    EXPECT_EQ(toolFolders(dir.path()).size(), 1u);
    EXPECT_TRUE(changeLeftovers(dir.path()).empty());

    ::kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->waitForExit(10s), 0) << service->stderrText();
    EXPECT_TRUE(toolFolders(dir.path()).empty());
    // A killed service's folder goes at the next start.
    start();
    ASSERT_EQ(addUser("killed", "pw").status, 201) << service->stderrText();
    ::kill(service->pid(), SIGKILL);
    service->waitForExit(10s);
    ASSERT_EQ(toolFolders(dir.path()).size(), 1u);
    start();
    EXPECT_TRUE(toolFolders(dir.path()).empty());
    EXPECT_EQ(lineCount(dir.read("users.htpasswd")), 102u);
}

TEST_F(PublishedChanges, AFailedRunPublishesNothing) {
    const std::string text = entries(10);
    dir.write("users.htpasswd", text);
    const ino_t before = inodeOf(dir.path() / "users.htpasswd");
    startWithTool("#!/bin/sh\necho garbage > \"$2\"\nexit 1\n");
    EXPECT_EQ(addUser("bob", "pw").status, 500);
    EXPECT_EQ(remove("user00001").status, 500);
    EXPECT_EQ(dir.read("users.htpasswd"), text);
    EXPECT_EQ(inodeOf(dir.path() / "users.htpasswd"), before);
    EXPECT_TRUE(changeLeftovers(dir.path()).empty());
}

TEST_F(PublishedChanges, APrivateFileStaysPrivate) {
    const fs::path file = dir.path() / "users.htpasswd";
    dir.write("users.htpasswd", entries(10));
    ::chmod(file.c_str(), 0600);
    start();
    ASSERT_EQ(addUser("bob", "pw").status, 201) << service->stderrText();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(PublishedChanges, CopiesLeftInAnotherFolderAreRemovedAtStart) {
    dir.write("data/users.htpasswd", "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
    dir.write("data/.users.htpasswd.staged-0123456789abcdef", "alice:cut");
    dir.write("data/.users.htpasswd.tool-0123456789abcdef/htpasswd.tmp.abc123", "alice:cut");
    startWithPath("data/users.htpasswd");
    EXPECT_TRUE(changeLeftovers(dir.path() / "data").empty());
    EXPECT_EQ(list().body, R"([{"username":"alice"}])" "\n");
}

// The copy is flushed before it is renamed, and the folder after.
TEST_F(PublishedChanges, TheCopyIsFlushedBeforeTheRenameAndTheFolderAfter) {
    if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    dir.write("users.htpasswd", entries(10));
    start();
    const fs::path trace = dir.path() / "trace.txt";
    const std::string command = "exec strace -f -qq -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o '" +
                                trace.string() + "' -p " + std::to_string(service->pid());
    const pid_t tracer = ::fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // strace writes nothing until the first traced call: a listing makes none
    // of these, so wait until it has attached to the threads.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(addUser("bob", "pw").status, 201) << service->stderrText();
    std::this_thread::sleep_for(500ms);
    ::kill(tracer, SIGINT);
    int status = 0;
    ::waitpid(tracer, &status, 0);

    std::vector<std::string> calls;
    std::istringstream lines(readWhole(trace));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("htpasswd") != std::string::npos || line.find("fsync(") != std::string::npos) calls.push_back(line);
    }
    std::string joined;
    for (const std::string& call : calls) joined += call + "\n";
    const auto at = [&](const std::regex& pattern) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (std::regex_search(calls[i], pattern)) return static_cast<long>(i);
        }
        return -1L;
    };
    const long copyFlushed = at(std::regex(R"((fsync|fdatasync)\(\d+<[^>]*\.users\.htpasswd\.staged-)"));
    const long renamed = at(std::regex(R"(rename[a-z0-9]*\(.*\.users\.htpasswd\.staged-[0-9a-f]{16}.*users\.htpasswd)"));
    ASSERT_GE(copyFlushed, 0) << joined;
    ASSERT_GT(renamed, copyFlushed) << joined;
    const std::regex folderFlushed("(fsync|fdatasync)\\(\\d+<" + std::regex_replace(dir.path().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + ">\\)");
    bool after = false;
    for (std::size_t i = static_cast<std::size_t>(renamed) + 1; i < calls.size(); ++i) {
        if (std::regex_search(calls[i], folderFlushed)) after = true;
    }
    EXPECT_TRUE(after) << joined;
}

std::string base64(std::string_view text) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, text.size() - i);
        unsigned value = 0;
        for (std::size_t j = 0; j < 3; ++j) value = value << 8 | (j < n ? static_cast<unsigned char>(text[i + j]) : 0);
        for (std::size_t j = 0; j < 4; ++j) out += j <= n ? digits[(value >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

// A real web server checking logins against the file under its other name
// while the service changes it: a user whose line no change touches is
// never refused. The changes add and remove a user at the end and give a
// user in the middle a new hash of the same length.
TEST_F(PublishedChanges, AWebServerReadingTheFileNeverRefusesAnUntouchedUser) {
    const char* nginx = "/usr/sbin/nginx";
    if (::access(nginx, X_OK) != 0) GTEST_SKIP() << "nginx is not installed (Debian package nginx-light)";
    constexpr int users = 300;
    constexpr int touched = 150;
    std::string hash = dir.read("none");
    {
        // One hash for every user: the server checks each line on its own.
        FILE* made = ::popen("htpasswd -nbm probe pw", "r");
        ASSERT_NE(made, nullptr);
        char line[256] = {};
        ASSERT_NE(std::fgets(line, sizeof line, made), nullptr);
        ::pclose(made);
        hash = std::string(line).substr(6);
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    }
    std::string text;
    char name[32];
    for (int i = 0; i < users; ++i) {
        std::snprintf(name, sizeof name, "user%05d", i);
        text += std::string(name) + ":" + hash + "\n";
    }
    dir.write("users.htpasswd", text);
    fs::create_hard_link(dir.path() / "users.htpasswd", dir.path() / "web.htpasswd");
    start();

    const int port = freePort();
    fs::create_directories(dir.path() / "nginx/logs");
    const std::string prefix = (dir.path() / "nginx").string();
    dir.write("nginx/nginx.conf",
              "daemon off; master_process off; worker_processes 1; pid " + prefix + "/nginx.pid;\n"
              "error_log " + prefix + "/logs/error.log;\n"
              "events { worker_connections 64; }\n"
              "http { access_log off; client_body_temp_path " + prefix + "/tmp; proxy_temp_path " + prefix +
              "/tmp; fastcgi_temp_path " + prefix + "/tmp; uwsgi_temp_path " + prefix + "/tmp; scgi_temp_path " +
              prefix + "/tmp;\n"
              "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + prefix + "/html;\n"
              "    location / { auth_basic \"admins\"; auth_basic_user_file " + (dir.path() / "web.htpasswd").string() +
              "; } } }\n");
    dir.write("nginx/html/ok", "ok");
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        ::execl(nginx, "nginx", "-p", prefix.c_str(), "-c", (prefix + "/nginx.conf").c_str(), "-e",
                (prefix + "/logs/error.log").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool up = false;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; !up && std::chrono::steady_clock::now() < deadline;) {
        up = request(port, "GET", "/ok").status == 401;
        if (!up) std::this_thread::sleep_for(20ms);
    }
    if (!up) {
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
        FAIL() << "nginx did not answer: " << dir.read("nginx/logs/error.log");
    }

    std::atomic<bool> done = false;
    std::atomic<int> checks = 0, refused = 0;
    std::string firstRefusal;
    std::thread reader([&] {
        for (int i = 0; !done; i = (i + 7) % users) {
            if (i == touched) continue;
            char user[32];
            std::snprintf(user, sizeof user, "user%05d", i);
            const HttpReply reply =
                request(port, "GET", "/ok", {}, {{"Authorization", "Basic " + base64(std::string(user) + ":pw")}});
            ++checks;
            if (reply.status != 200 && refused++ == 0) firstRefusal = std::string(user) + ": " + std::to_string(reply.status);
        }
    });
    std::snprintf(name, sizeof name, "user%05d", touched);
    for (int i = 0; i < 60 && !HasFailure(); ++i) {
        EXPECT_EQ(addUser("newbie", "pw").status, 201) << service->stderrText();
        EXPECT_EQ(addUser(name, "pw").status, 201) << service->stderrText();
        EXPECT_EQ(remove("newbie").status, 200) << service->stderrText();
    }
    done = true;
    reader.join();
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    EXPECT_GT(checks.load(), 0);
    EXPECT_EQ(refused.load(), 0) << "of " << checks.load() << " logins; the first: " << firstRefusal;
    EXPECT_EQ(lineCount(dir.read("web.htpasswd")), static_cast<std::size_t>(users));
}

}  // namespace
}  // namespace quorvane::testing
