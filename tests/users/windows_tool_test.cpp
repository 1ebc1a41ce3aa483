// Black-box, Windows build only (quorvane.exe under wine): how htpasswd is
// found and started there. The program lookup rules as a table, arguments
// reaching the program unchanged through the C runtime's quoting, batch
// files under cmd.exe, a crashed tool's exit code, and a password file with
// Hangul and spaces in its path changed by the htpasswd stand-in and checked
// with Debian's own htpasswd.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "debian_htpasswd.hpp"
#include "staged_copies.hpp"
#include "users_service.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `text` with every "{dir}" replaced by the Windows form of `folder`.
std::string withFolder(std::string text, const fs::path& folder) {
    const std::string windows = windowsPath(folder);
    for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + windows.size()))
        text.replace(at, 5, windows);
    return text;
}

class WindowsTool : public UsersService {
protected:
    void SetUp() override {
        QUORVANE_SKIP_UNLESS_WINDOWS();
        dir.write("users.htpasswd", "");
    }

    // Copies Windows test program `program` (record-args.exe, crash.exe, ...)
    // to `relative` below the folder.
    void place(std::string_view program, std::string_view relative) {
        const fs::path target = dir.path() / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(windowsTools() / program, target, fs::copy_options::overwrite_existing);
    }

    // Starts the service with the config's htpasswdPath and an exact PATH
    // (Windows form; "{dir}" is the test folder) and further changes.
    void startWith(std::string_view htpasswdPath, const std::string& path,
                   std::vector<std::string> environment = {}) {
        std::string config = R"({"htpasswdPath":)";
        appendJsonString(config, htpasswdPath);
        config += R"(,"port":)" + std::string(kPortSlot) + "}";
        environment.insert(environment.begin(), "PATH=" + withFolder(path, dir.path()));
        start(ServiceOptions{.configJson = std::move(config), .windowsEnvironment = std::move(environment)});
    }
};

enum class Outcome {
    Runs,      // the recording stand-in ran: 201
    Crashes,   // the crashing stand-in ran: 500 with its output
    Refused,   // found only where it must not run: 500, empty output
    NotFound,  // not found at all: 500, empty output, the not-found text in the log
};

struct LookupCase {
    const char* label;
    std::vector<std::pair<const char*, const char*>> programs;  // program, where below the folder
    std::string path;                                           // PATH, "{dir}" the test folder
    std::vector<std::string> environment;                       // further changes
    Outcome outcome;
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.label; }

class WindowsLookup : public WindowsTool, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(WindowsLookup, FollowsTheSearchRules) {
    const LookupCase& c = GetParam();
    dir.write("sub/placeholder", "");
    for (const auto& [program, at] : c.programs) place(program, at);
    startWith("users.htpasswd", c.path, c.environment);

    const HttpReply added = addUser("alice", "pw");
    const std::string log = service->stderrText();
    switch (c.outcome) {
    case Outcome::Runs:
        EXPECT_EQ(added.status, 201) << added.body << log;
        EXPECT_EQ(namingStagedCopies(toolArgs()), "-i\n{copy of users.htpasswd}\nalice\n--\n");
        break;
    case Outcome::Crashes:
        EXPECT_EQ(added.status, 500);
        EXPECT_EQ(added.body, "사용자 추가 실패: about to fail\n");
        EXPECT_FALSE(toolRan());
        break;
    case Outcome::Refused:
    case Outcome::NotFound:
        EXPECT_EQ(added.status, 500);
        EXPECT_EQ(added.body, "사용자 추가 실패: \n");
        EXPECT_FALSE(toolRan());
        EXPECT_EQ(logCount("Error executing htpasswd -i: exec: \"htpasswd\""), 1u) << log;
        EXPECT_EQ(logCount(R"(exec: "htpasswd": executable file not found in %PATH%, Output: )" "\n"),
                  c.outcome == Outcome::NotFound ? 1u : 0u)
            << log;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WindowsLookup,
    ::testing::Values(
        LookupCase{"absolute_entry", {{"record-args.exe", "bin/htpasswd.exe"}}, "{dir}\\bin", {}, Outcome::Runs},
        LookupCase{"quotes_around_an_entry_are_removed",
                   {{"record-args.exe", "bin/htpasswd.exe"}}, "\"{dir}\\bin\"", {}, Outcome::Runs},
        LookupCase{"empty_entries_are_skipped",
                   {{"record-args.exe", "bin/htpasswd.exe"}}, ";;{dir}\\bin;", {}, Outcome::Runs},
        LookupCase{"bare_name_is_never_tried", {{"record-args.exe", "bin/htpasswd"}}, "{dir}\\bin", {},
                   Outcome::NotFound},
        LookupCase{"nothing_anywhere", {}, "{dir}\\bin", {}, Outcome::NotFound},
        LookupCase{"pathext_order_decides",
                   {{"record-args.exe", "bin/htpasswd.exe"}, {"crash.exe", "bin/htpasswd.com"}}, "{dir}\\bin",
                   {"PATHEXT=.EXE;.COM"}, Outcome::Runs},
        LookupCase{"unset_pathext_tries_com_first",
                   {{"record-args.exe", "bin/htpasswd.exe"}, {"crash.exe", "bin/htpasswd.com"}}, "{dir}\\bin",
                   {"-PATHEXT"}, Outcome::Crashes},
        LookupCase{"pathext_in_lower_case",
                   {{"record-args.exe", "bin/htpasswd.exe"}}, "{dir}\\bin", {"PATHEXT=.exe"}, Outcome::Runs},
        LookupCase{"working_folder_first_then_another_file_refuses",
                   {{"record-args.exe", "htpasswd.exe"}, {"record-args.exe", "bin/htpasswd.exe"}}, "{dir}\\bin", {},
                   Outcome::Refused},
        LookupCase{"working_folder_alone_refuses", {{"record-args.exe", "htpasswd.exe"}}, "{dir}\\bin", {},
                   Outcome::Refused},
        LookupCase{"working_folder_skipped_when_told",
                   {{"record-args.exe", "htpasswd.exe"}, {"record-args.exe", "bin/htpasswd.exe"}}, "{dir}\\bin",
                   {"NoDefaultCurrentDirectoryInExePath=0"}, Outcome::Runs},
        LookupCase{"working_folder_hit_that_an_absolute_entry_reaches_too",
                   {{"record-args.exe", "htpasswd.exe"}}, "{dir}", {}, Outcome::Runs},
        LookupCase{"same_file_through_other_path_text",
                   {{"record-args.exe", "htpasswd.exe"}}, "{dir}\\sub\\..", {}, Outcome::Runs},
        LookupCase{"relative_entry_alone_refuses", {{"record-args.exe", "bin/htpasswd.exe"}}, "bin", {},
                   Outcome::Refused},
        LookupCase{"relative_entry_then_the_same_file_absolute",
                   {{"record-args.exe", "bin/htpasswd.exe"}}, "bin;{dir}\\bin", {}, Outcome::Runs},
        LookupCase{"relative_entry_then_another_file_refuses",
                   {{"record-args.exe", "bin/htpasswd.exe"}, {"record-args.exe", "abs/htpasswd.exe"}},
                   "bin;{dir}\\abs", {}, Outcome::Refused},
        LookupCase{"relative_entry_is_refused_even_when_the_working_folder_is_skipped",
                   {{"record-args.exe", "bin/htpasswd.exe"}}, "bin", {"NoDefaultCurrentDirectoryInExePath=1"},
                   Outcome::Refused}),
    [](const auto& info) { return std::string(info.param.label); });

// The password file's path is the one argument a configuration can fill
// with anything; each reaches the program as it was written.
TEST_F(WindowsTool, ArgumentsArriveUnchangedThroughTheQuoting) {
    place("record-args.exe", "bin/htpasswd.exe");
    const std::string paths[] = {
        "plain.htpasswd",      "with space.htpasswd", "quote\"inside",    "back\\slash",
        "trailing\\",          "trailing\\\\",        "slash\\\"quote",   "\\\\\"\\\"",
        "한국어 사용자.htpasswd", "%PATH%",          "a&b|c<d>e^f",
        "\"",                  " ",                   "'single'",        "{SHA}=",
    };
    std::string expected;
    for (const std::string& path : paths) {
        expected += "-i\n" + path + "\nalice\n--\n";
        SCOPED_TRACE(path);
        startWith(path, "{dir}\\bin");
        EXPECT_EQ(addUser("alice", "pw").status, 201) << service->stderrText();
        service.reset();
    }
    EXPECT_EQ(toolArgs(), expected);
}

TEST_F(WindowsTool, PasswordArrivesUnchangedOnStandardInput) {
    place("record-args.exe", "bin/htpasswd.exe");
    startWith("users.htpasswd", "{dir}\\bin");
    // A carriage return or line feed would be refused before the tool runs.
    const std::string password = "a \"quoted\" 비밀번호\twith\x1a" "ctrl-z\\";
    EXPECT_EQ(addUser("alice", password).status, 201);
    EXPECT_EQ(dir.read("tool-stdin"), password);
}

TEST_F(WindowsTool, CrashedToolShowsItsUnsignedExitCode) {
    place("crash.exe", "bin/htpasswd.exe");
    startWith("users.htpasswd", "{dir}\\bin");
    const HttpReply added = addUser("alice", "pw");
    EXPECT_EQ(added.status, 500);
    EXPECT_EQ(added.body, "사용자 추가 실패: about to fail\n");
    EXPECT_TRUE(service->waitForStderr("Error executing htpasswd -i: exit status 3221225477, Output: about to fail", 20s))
        << service->stderrText();
}

// A batch stand-in: its first line records the command line cmd.exe hands
// it (a second batch line would see its arguments expanded again).
constexpr std::string_view batchTool = "@echo %*> tool-args\r\n@exit /b 0\r\n";

TEST_F(WindowsTool, BatchFileRunsWithCharactersCmdLeavesAlone) {
    dir.write("bin/htpasswd.bat", batchTool);
    // Inside quotes cmd.exe takes & and > as they are: no second command.
    const std::string path = "a & echo injected> injected.txt & b.htpasswd";
    startWith(path, "{dir}\\bin;C:\\windows\\system32");
    EXPECT_EQ(addUser("alice", "pw").status, 201) << service->stderrText();
    const std::string recorded = dir.read("tool-args");
    EXPECT_NE(recorded.find("-i"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find(path), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("alice"), std::string::npos) << recorded;
    EXPECT_FALSE(fs::exists(dir.path() / "injected.txt"));
}

TEST_F(WindowsTool, BatchFileIsRefusedArgumentsCmdWouldChange) {
    dir.write("bin/htpasswd.bat", batchTool);
    // Each would reach the batch file changed; the quote would even end the
    // quoting and let cmd.exe run the second command.
    for (const std::string path : {"x\" & echo injected> injected.txt & \"y", "%PATH%.htpasswd", "line\nbreak"}) {
        SCOPED_TRACE(path);
        startWith(path, "{dir}\\bin;C:\\windows\\system32");
        const HttpReply added = addUser("alice", "pw");
        EXPECT_EQ(added.status, 500);
        EXPECT_EQ(added.body, "사용자 추가 실패: \n");
        EXPECT_EQ(remove("alice").body, "사용자 삭제 실패: \n");
        service.reset();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "tool-args"));
    EXPECT_FALSE(fs::exists(dir.path() / "injected.txt"));
}

// Debian's htpasswd on the file the Windows stand-in wrote; its exit status.
int verifyWithDebianHtpasswd(const fs::path& file, const char* user, const char* password) {
    return runHtpasswd({"-vb", file.string(), user, password});
}

TEST_F(WindowsTool, PasswordFileWithHangulAndSpacesInItsPath) {
    const std::string relative = "사용자 목록/비밀 번호.htpasswd";
    dir.write(relative, "");
    startWith(relative, windowsPath(windowsTools() / "htpasswd"));

    EXPECT_EQ(addUser("alice", "비밀 pw").status, 201) << service->stderrText();
    EXPECT_EQ(addUser("bob", "x").status, 201);
    EXPECT_EQ(list().body, R"([{"username":"alice"},{"username":"bob"}])" "\n");
    EXPECT_EQ(remove("bob").status, 200);
    EXPECT_EQ(remove("bob").status, 404);
    EXPECT_EQ(list().body, R"([{"username":"alice"}])" "\n");
    EXPECT_EQ(verifyWithDebianHtpasswd(dir.path() / relative, "alice", "비밀 pw"), 0) << dir.read(relative);
    EXPECT_EQ(verifyWithDebianHtpasswd(dir.path() / relative, "alice", "wrong"), 3);
}

// The file-attributes.exe bits.
constexpr int readOnlyBit = 1;
constexpr int hiddenBit = 2;

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(WindowsTool, ReplacedFileKeepsItsHangulNameAndAttributes) {
    const std::string relative = "사용자 목록/숨은 암호.htpasswd";
    const fs::path file = dir.path() / relative;
    dir.write(relative, "alice:{SHA}qUqP5cyxm6YcTAhz05Hph5gvu9M=\n");
    ASSERT_EQ(runWindowsTool("file-attributes.exe", {windowsPath(file), "hidden"}), hiddenBit);
    startWith(relative, windowsPath(windowsTools() / "htpasswd"));
    EXPECT_EQ(logCount("Changes to the password file run in place"), 0u) << service->stderrText();

    for (const char* name : {"bob", "carol"}) {
        SCOPED_TRACE(name);
        const ino_t before = inodeOf(file);
        EXPECT_EQ(addUser(name, "pw").status, 201) << service->stderrText();
        EXPECT_NE(inodeOf(file), before);  // a new file took the name
        EXPECT_EQ(runWindowsTool("file-attributes.exe", {windowsPath(file)}), hiddenBit);
        EXPECT_EQ(verifyWithDebianHtpasswd(file, name, "pw"), 0) << dir.read(relative);
    }
    EXPECT_TRUE(stagedCopiesIn(file.parent_path()).empty());
}

TEST_F(WindowsTool, ReadOnlyFileIsWrittenBackAndStaysReadOnly) {
    // A rename cannot replace a read-only file: the finished copy is written
    // back into it, and the attribute stays.
    const fs::path file = dir.path() / "users.htpasswd";
    dir.write("users.htpasswd", "alice:{SHA}qUqP5cyxm6YcTAhz05Hph5gvu9M=\n");
    const std::string text = dir.read("users.htpasswd");
    ASSERT_EQ(runWindowsTool("file-attributes.exe", {windowsPath(file), "readonly"}), readOnlyBit);
    const ino_t before = inodeOf(file);
    startWith("users.htpasswd", windowsPath(windowsTools() / "htpasswd"));
    EXPECT_EQ(logCount("Changes to the password file are published by writing a staged copy back into the file: it "
                       "is read-only\n"),
              1u)
        << service->stderrText();

    const HttpReply reply = addUser("bob", "pw");
    EXPECT_EQ(reply.status, 201) << reply.body << service->stderrText();
    EXPECT_EQ(inodeOf(file), before);
    EXPECT_EQ(runWindowsTool("file-attributes.exe", {windowsPath(file)}), readOnlyBit);
    EXPECT_EQ(verifyWithDebianHtpasswd(file, "bob", "pw"), 0);
    EXPECT_NE(dir.read("users.htpasswd"), text);
    EXPECT_TRUE(stagedCopiesIn(dir.path()).empty());
    fs::permissions(file, fs::perms(0644));
}

// Another program holding the file open without sharing it for deletion
// keeps the copy from being renamed over it: tried again for about a
// second, then written back into the file, or, where the holder does not
// share writing either, answered as a failure with the file as it was.
struct HoldCase {
    const char* label;
    int holdMilliseconds;
    bool sharesWriting;
    int status;
    friend void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.label; }
};

class HeldFile : public WindowsTool, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HeldFile, IsReplacedOnceReleasedOrLeftAsItWas) {
    const HoldCase& c = GetParam();
    dir.write("users.htpasswd", "alice:{SHA}qUqP5cyxm6YcTAhz05Hph5gvu9M=\n");
    const std::string text = dir.read("users.htpasswd");
    startWith("users.htpasswd", windowsPath(windowsTools() / "htpasswd"));

    std::vector<std::string> holding{windowsPath(dir.path() / "users.htpasswd"), std::to_string(c.holdMilliseconds),
                                     windowsPath(dir.path() / "held")};
    if (c.sharesWriting) holding.emplace_back("write");
    const pid_t holder = startWindowsTool("hold-file.exe", std::move(holding));
    ASSERT_GT(holder, 0);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !fs::exists(dir.path() / "held") && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(dir.path() / "held"));
    const HttpReply reply = addUser("bob", "pw");
    EXPECT_EQ(reply.status, c.status) << reply.body << service->stderrText();
    EXPECT_EQ(waitForWindowsTool(holder), 0);
    if (c.status == 201) {
        EXPECT_EQ(verifyWithDebianHtpasswd(dir.path() / "users.htpasswd", "bob", "pw"), 0);
    } else {
        EXPECT_TRUE(reply.body.starts_with("사용자 추가 실패: open users.htpasswd: ")) << reply.body;
        EXPECT_EQ(dir.read("users.htpasswd"), text);
    }
    if (c.holdMilliseconds > 2000) {
        EXPECT_EQ(logCount("now published by writing a staged copy back into the file: the system refused to rename"),
                  1u)
            << service->stderrText();
    }
    EXPECT_TRUE(stagedCopiesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldFile,
                         ::testing::Values(HoldCase{"briefly", 300, false, 201},
                                           HoldCase{"for_long_sharing_writes", 4000, true, 201},
                                           HoldCase{"for_long_alone", 4000, false, 500}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvane::testing
