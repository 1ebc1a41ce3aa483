// Changes of the password file made on a staged copy and renamed over it:
// what readers, a full disk and a cut change see, the cases that run in
// place as htpasswd does it, and what the replaced file keeps.

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debian_htpasswd.hpp"
#include "platform/error_text.hpp"
#include "staged_copies.hpp"
#include "users_service.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixed start of the log line. The InPlace cases add their reason to it and expect one match;
// the test of kept attributes expects none.
constexpr std::string_view inPlaceLine = "Changes to the password file run in place, not on a staged copy: ";

// `count` entries in the form htpasswd writes, "user00000:$apr1$...".
std::string entries(int count) {
    std::string text;
    // A line is 48 bytes with its feed, so it fits with its terminating null. The number is padded
    // to five digits, which keeps the lines equally long for counts up to 100000.
    char line[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "user%05d:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n", i);
        text += line;
    }
    return text;
}

// Counts line feeds, so a last line without one is left out.
std::size_t lineCount(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Gives 0 when stat fails. It follows symbolic links, so for a link this is the inode of the file
// behind it.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Opens the file by name at each call and reads on from that open file, even if another file takes
// the name meanwhile. A file that cannot be opened gives an empty string.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// With -v htpasswd checks the password and changes nothing; -b takes it from the command line.
// Exit code 0 means that it matches.
bool passwordMatches(const fs::path& file, std::string_view name, std::string_view password) {
    return runHtpasswd({"-vb", file.string(), std::string(name), std::string(password)}) == 0;
}

// The value of an extended attribute, nullopt when it is absent.
std::optional<std::string> attribute(const fs::path& path, const char* name) {
    // A value longer than this buffer makes getxattr fail, and so gives nullopt too.
    char value[4096];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

class StagedChanges : public UsersService {
protected:
    void SetUp() override {
        // With -n the result goes to standard output, so this trial run touches no file. A skip in
        // SetUp keeps the test body from running.
        if (runHtpasswd({"-nb", "probe", "probe"}) != 0) GTEST_SKIP() << "htpasswd is not installed";
    }

    // The service with the password file at `path` (relative to the folder,
    // or absolute), the real htpasswd (or the Windows stand-in) on PATH.
    void startOn(const std::string& path) {
        // Only an absolute path is translated for a Windows build; a relative one is passed as it
        // is.
        startWithPath(judgingWindowsBuild() && fs::path(path).is_absolute() ? windowsPath(path) : path);
    }
};

TEST_F(StagedChanges, ReaderNeverSeesAnEmptyOrPartialFile) {
    // Another program that checks logins against the file, reading it over
    // and over while the service adds and removes a user.
    constexpr std::size_t users = 20000;
    // One pass of the loop below is two changes, an add and a removal. So 200 means at least 100
    // passes, and at most 2000 if the reader is slow.
    const int changes = judgingWindowsBuild() ? 40 : 200;
    const std::string text = entries(users);
    dir.write("users.htpasswd", text);
    start();

    // The two atomics are shared while both threads run. The plain variables faulty and firstFault
    // belong to the reader until join, and the test reads them after that.
    std::atomic<bool> done = false;
    std::atomic<std::size_t> reads = 0;
    std::size_t faulty = 0;
    std::string firstFault;
    std::thread reader([&] {
        while (!done) {
            const std::string seen = readWhole(dir.path() / "users.htpasswd");
            ++reads;
            const std::size_t lines = lineCount(seen);
            // Two states are right: 20000 lines, or 20001 while newbie is in. An empty file, a cut
            // last line or a file cut between lines fails one of these conditions; the first
            // 480000 bytes, for example, hold just 10000 lines.
            const bool whole = !seen.empty() && seen.ends_with('\n') && (lines == users || lines == users + 1) &&
                               seen.starts_with("user00000:");
            // The counter is raised for faulty reads alone, and the first of them is kept as a
            // short summary, not as nearly a megabyte of text.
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
        // Leaves the loop, not the test: the reader must still be stopped and joined, because
        // destroying a joinable std::thread ends the program.
        if (HasFailure()) break;
    }
    // Must be set before join, since the reader loops until it sees it.
    done = true;
    reader.join();
    EXPECT_EQ(faulty, 0u) << "of " << reads << " reads; the first: " << firstFault;
    // Adding and removing the same name over and over must give back the very same bytes.
    EXPECT_EQ(dir.read("users.htpasswd"), text);
    EXPECT_TRUE(stagedCopiesIn(dir.path()).empty());
}

// A small file system of its own, filled up, where the test may mount one.
class FullFileSystem : public StagedChanges {
protected:
    void SetUp() override {
        StagedChanges::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function alone, so the skip has to be
        // checked here before anything is mounted.
        if (IsSkipped()) return;
        QUORVANE_SKIP_ON_WINDOWS("the file system is filled from Linux; the rest is the same code");
        mount = dir.path() / "small";
        fs::create_directory(mount);
        // The :: is needed because the member named mount hides the system call. One MiB holds the
        // test's file of about 190 KB and leaves room for a copy until fill is called.
        if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
        }
        mounted = true;
    }
    void TearDown() override {
        // A lazy unmount works even while something still has files open there.
        if (mounted) ::umount2(mount.c_str(), MNT_DETACH);
    }

    // Writes until the file system has no byte left.
    void fill() {
        const int fd = ::open((mount / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(64 * 1024, 'x');
        // Whole blocks go first for speed. The loop ends at the first short or failed write, and
        // single bytes then use up what is left.
        while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
        }
        while (::write(fd, "x", 1) == 1) {
        }
        ::close(fd);
    }

    fs::path mount;
    bool mounted = false;
};

// The 4000 entries are 192000 bytes, which is 3584 past a page boundary. The padding adds 251
// lines of two bytes to reach 4086, ten bytes short of the next page. Padding in steps of two gets
// there because the entries' total is even.
TEST_F(FullFileSystem, LeavesTheFileAsItWasAndTheNextChangeIsWhole) {
    // Just below a page boundary, so that writing one more entry in place
    // needs a page the file system no longer has.
    std::string text = entries(4000);
    while (text.size() % 4096 != 4096 - 10) text += "#\n";
    const fs::path file = mount / "users.htpasswd";
    {
        // The temporary stream is closed at the end of this statement, so the whole text is in the
        // file before the disk is filled.
        std::ofstream(file, std::ios::binary) << text;
    }
    startOn(file.string());
    // Filled after the service has started, so that the changes are what meets the full disk.
    fill();

    const HttpReply failed = addUser("newbie", "first");
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(failed.body.starts_with("사용자 추가 실패: ")) << failed.body;
    EXPECT_NE(failed.body.find(platform::errorText(ENOSPC)), std::string::npos) << failed.body;
    EXPECT_EQ(logCount("Error executing htpasswd -i: "), 1u) << service->stderrText();
    EXPECT_EQ(readWhole(file), text);
    EXPECT_TRUE(stagedCopiesIn(mount).empty());
    // A removal makes the file smaller but fails as well, and it too must leave the file
    // untouched.
    const HttpReply removal = remove("user00001");
    EXPECT_EQ(removal.status, 500);
    EXPECT_EQ(readWhole(file), text);

    fs::remove(mount / "filler");
    // A different password from the failed try, so that the check below proves this change wrote
    // the entry.
    EXPECT_EQ(addUser("newbie", "second").status, 201) << service->stderrText();
    EXPECT_TRUE(passwordMatches(file, "newbie", "second"));
    EXPECT_EQ(lineCount(readWhole(file)), lineCount(text) + 1);
}

// Where renaming a copy over the file would change what others see, the
// change runs in place as before, and the start-up log says why once.
struct InPlaceCase {
    // The label also selects the preparation in the test body, so a new case needs a branch there
    // as well as a row in the table.
    const char* label;
    const char* reason;  // the start of the reason in the start-up line
    // When false, the change is expected to fail and to create no file, and the test ends there.
    bool fileExists;
    friend void PrintTo(const InPlaceCase& c, std::ostream* out) { *out << c.label; }
};

class InPlace : public StagedChanges, public ::testing::WithParamInterface<InPlaceCase> {
protected:
    void TearDown() override {
        // The flag has to go before the folder is cleaned up, since not even root can delete files
        // from an immutable folder.
        if (locked) setImmutable(dir.path() / "locked", false);
    }

    // A folder even root may not create files in; only root may mark one.
    static bool setImmutable(const fs::path& folder, bool on) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        // The present flags are read first so that the one bit is changed and the others stay. If
        // reading fails, nothing is written back.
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
    // Held as a std::string so that == compares the text and not pointers.
    const std::string label = c.label;
    std::string path = "users.htpasswd";
    if (label == "no_file") {
        // Nothing to prepare.
    } else if (label == "hard_link") {
        QUORVANE_SKIP_ON_WINDOWS("the hard link is made from Linux");
        dir.write(path, "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
        // The second name brings the link count to 2, the number given in the logged reason.
        fs::create_hard_link(dir.path() / path, dir.path() / "other-name");
    } else if (label == "unwritable_folder") {
        QUORVANE_SKIP_ON_WINDOWS("file modes and flags do not bind a Windows program under wine");
        path = "locked/users.htpasswd";
        // The file must be written before the folder is locked.
        dir.write(path, "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
        // Mode bits do not stop root from creating files, so root needs the immutable flag; for
        // other users mode 0555 is enough.
        if (::geteuid() == 0) {
            locked = setImmutable(dir.path() / "locked", true);
            if (!locked) GTEST_SKIP() << "this file system cannot mark a folder immutable";
        } else {
            fs::permissions(dir.path() / "locked", fs::perms(0555));
        }
    }
    const ino_t before = inodeOf(dir.path() / path);
    startOn(path);
    EXPECT_EQ(logCount(std::string(inPlaceLine) + c.reason), 1u) << service->stderrText();

    const HttpReply reply = addUser("bob", "pw");
    if (!c.fileExists) {
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, "사용자 추가 실패: htpasswd: cannot modify file users.htpasswd; use '-c' to create it\n");
        EXPECT_FALSE(fs::exists(dir.path() / path));
        return;
    }
    EXPECT_EQ(reply.status, 201) << service->stderrText();
    // The same inode means that the file itself was rewritten and no other file was renamed over
    // it.
    EXPECT_EQ(inodeOf(dir.path() / path), before);
    EXPECT_TRUE(passwordMatches(dir.path() / path, "bob", "pw"));
    // Both names must show the new entry. A rename would have left the other name with the old
    // content.
    if (label == "hard_link") EXPECT_EQ(dir.read("other-name"), dir.read(path));
    EXPECT_EQ(remove("alice").status, 200);
    EXPECT_EQ(inodeOf(dir.path() / path), before);
    EXPECT_TRUE(stagedCopiesIn((dir.path() / path).parent_path()).empty());
    // Gives write permission back so that the folder's content can be deleted. The flag set as
    // root is cleared in TearDown.
    if (label == "unwritable_folder" && ::geteuid() != 0) fs::permissions(dir.path() / "locked", fs::perms(0755));
}

INSTANTIATE_TEST_SUITE_P(
    Files, InPlace,
    ::testing::Values(InPlaceCase{"no_file", "the file does not exist", false},
                      InPlaceCase{"hard_link", "it has 2 hard links", true},
                      InPlaceCase{"unwritable_folder", "its folder is not writable by the service", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(StagedChanges, ReplacedFileKeepsItsOwnerModeAclAndAttributes) {
    QUORVANE_SKIP_ON_WINDOWS("owners, modes and ACLs of POSIX systems");
    const fs::path file = dir.path() / "users.htpasswd";
    dir.write("users.htpasswd", "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
    ::chmod(file.c_str(), 0640);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    }
    // This has to follow chmod, which would change the ACL's mask. With an ACL the group bits of
    // the mode show that mask, so 0640 becomes 0660 here.
    const std::string acl = "setfacl -m u:1234:r,g:2345:rw '" + file.string() + "'";
    if (std::system(acl.c_str()) != 0) GTEST_SKIP() << "this file system keeps no ACLs";
    // The 5 is the length of "admin" without a terminating null.
    ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "admin", 5, 0), 0);
    struct stat before {};
    // Taken after owner, mode and ACL are all set, as setfacl itself alters st_mode.
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const auto aclBefore = attribute(file, "system.posix_acl_access");
    ASSERT_TRUE(aclBefore);
    start();

    // The second change starts from a file that is itself a replacement, so nothing may get lost
    // from one copy to the next.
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
        // The next pass must compare with the file made in this one, not with the first.
        before.st_ino = after.st_ino;
    }
    EXPECT_TRUE(stagedCopiesIn(dir.path()).empty());
    EXPECT_EQ(logCount(inPlaceLine), 0u) << service->stderrText();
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
    // A relative link target is resolved from the folder that holds the link.
    const fs::path target = GetParam().absolute ? dir.path() / "data/real.htpasswd" : fs::path("data/real.htpasswd");
    fs::create_symlink(target, dir.path() / "users.htpasswd");
    const ino_t before = inodeOf(dir.path() / "data/real.htpasswd");
    start();

    ASSERT_EQ(addUser("bob", "pw").status, 201) << service->stderrText();
    // A new file took the name (the old one was still there when it was made).
    EXPECT_NE(inodeOf(dir.path() / "data/real.htpasswd"), before);
    ASSERT_EQ(remove("alice").status, 200) << service->stderrText();
    // A rename over the link itself would have put a regular file here. The link must stay, with
    // its target text unchanged.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "users.htpasswd"));
    EXPECT_EQ(fs::read_symlink(dir.path() / "users.htpasswd"), target);
    EXPECT_TRUE(passwordMatches(dir.path() / "data/real.htpasswd", "bob", "pw"));
    EXPECT_EQ(list().body, R"([{"username":"bob"}])" "\n");
    // Both the link's folder and the real file's folder must be free of copies.
    EXPECT_TRUE(stagedCopiesIn(dir.path()).empty());
    EXPECT_TRUE(stagedCopiesIn(dir.path() / "data").empty());
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedFile,
                         ::testing::Values(LinkCase{"relative", false}, LinkCase{"absolute", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(StagedChanges, CopiesLeftByACrashAreRemovedAtStartAndByTheNextChange) {
    dir.write("users.htpasswd", "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
    // A leftover has a dot, the file's name, ".staged-" and sixteen hex digits. The three files
    // that stay each miss one part: the digits, this file's name, or the leading dot.
    dir.write(".users.htpasswd.staged-0123456789abcdef", "alice:cut");
    // Not copies of this file in the service's form: they stay.
    dir.write(".users.htpasswd.staged-mine", "x");
    dir.write(".other.htpasswd.staged-0123456789abcdef", "x");
    dir.write("users.htpasswd.staged-0123456789abcdef", "x");
    start();
    EXPECT_FALSE(fs::exists(dir.path() / ".users.htpasswd.staged-0123456789abcdef"));

    // This one appears while the service is running. Listing ignores it, and the next change
    // removes it.
    dir.write(".users.htpasswd.staged-fedcba9876543210", "alice:cut");
    EXPECT_EQ(list().body, R"([{"username":"alice"}])" "\n");
    ASSERT_EQ(addUser("bob", "pw").status, 201) << service->stderrText();
    EXPECT_FALSE(fs::exists(dir.path() / ".users.htpasswd.staged-fedcba9876543210"));
    // The helper reports the copy that belongs to another file but not the two badly formed names,
    // so those are checked on their own below.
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
    // Only the staged copy may suffer: had the tool been given the real file, emptying it would
    // have destroyed the entries checked below.
    start(ServiceOptions{.pathEnv = (dir.path() / "bin").string()});

    // A raw connection, because the tool hangs and the test must go on without an answer. The
    // Content-Length of 36 is the exact size of the JSON body and must change with it.
    Connection adding(service->port());
    ASSERT_TRUE(adding.send(
        "POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 36\r\nConnection: close\r\n\r\n"
        R"({"username":"newbie","password":"p"})"));
    // The final line feed shows that the pid has been written in full; the file exists before echo
    // has filled it.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         !dir.read("tool.pid").ends_with('\n') && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
    }
    const std::string toolPid = dir.read("tool.pid");
    ASSERT_TRUE(toolPid.ends_with('\n'));
    ::kill(service->pid(), SIGKILL);
    // SIGKILL lets the service clean nothing up. The tool is a separate process that would sleep
    // on, so it is killed by its own pid; exec kept the shell's pid for sleep.
    service->waitForExit(10s);
    ::kill(static_cast<pid_t>(std::stol(toolPid)), SIGKILL);

    EXPECT_EQ(dir.read("users.htpasswd"), text);
    // The half-made copy is still there, and the next start must remove it.
    EXPECT_EQ(stagedCopiesIn(dir.path()).size(), 1u);
    start();
    EXPECT_TRUE(stagedCopiesIn(dir.path()).empty());
    const std::string listed = list().body;
    EXPECT_TRUE(listed.starts_with(R"([{"username":"user00000"},)")) << listed;
    EXPECT_TRUE(listed.ends_with(R"({"username":"user00099"}])" "\n")) << listed;
}

TEST_F(StagedChanges, PathBeginningWithAHyphenReachesTheToolAsAPath) {
    // Given to htpasswd as it stands, this name would be read as options.
    dir.write("-users.htpasswd", "alice:$apr1$abcdefgh$ABCDEFGHIJKLMNOPQRSTUV\n");
    startOn("-users.htpasswd");
    EXPECT_EQ(addUser("bob", "pw").status, 201) << service->stderrText();
    EXPECT_TRUE(passwordMatches(dir.path() / "-users.htpasswd", "bob", "pw"));
    EXPECT_EQ(remove("alice").status, 200) << service->stderrText();
    EXPECT_EQ(list().body, R"([{"username":"bob"}])" "\n");
}

// Based on UsersService, not StagedChanges, because the recording tool stands in for htpasswd and
// no installed one is needed.
TEST_F(UsersService, PathBeginningWithAHyphenChangedInPlaceGetsADotSlash) {
    // No file, so the change runs in place on the configured path.
    writeTool("bin/htpasswd", recordingTool);
    startWithPath("-users.htpasswd", (dir.path() / "bin").string());
    EXPECT_EQ(addUser("alice", "pw").status, 201);
    EXPECT_EQ(toolArgs(), "-i\n./-users.htpasswd\nalice\n--\n");
    // The log shows the path as configured; "./" is added just for the tool.
    EXPECT_EQ(logCount("HTPASSWD_PATH: -users.htpasswd\n"), 1u) << service->stderrText();
}

}  // namespace
}  // namespace quorvane::testing
