// Black-box, Windows build only (quorvane.exe under wine): how htpasswd is
// found and started there. The program lookup rules as a table, arguments
// reaching the program unchanged through the C runtime's quoting, batch
// files under cmd.exe, a crashed tool's exit code, and a password file with
// Hangul and spaces in its path changed by the htpasswd stand-in and checked
// with Debian's own htpasswd.
#include <gtest/gtest.h>

#include <filesystem>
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
        const int port = freePort();
        std::string config = R"({"htpasswdPath":)";
        appendJsonString(config, htpasswdPath);
        config += R"(,"port":)" + std::to_string(port) + "}";
        environment.insert(environment.begin(), "PATH=" + withFolder(path, dir.path()));
        start(ServiceOptions{.configJson = std::move(config), .windowsEnvironment = std::move(environment), .port = port});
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
    const std::string password = "a \"quoted\" 비밀번호\r\nwith\x1a" "ctrl-z\\";
    EXPECT_EQ(addUser("alice", password).status, 201);
    EXPECT_EQ(dir.read("tool-stdin"), password);
}

TEST_F(WindowsTool, CrashedToolShowsItsUnsignedExitCode) {
    place("crash.exe", "bin/htpasswd.exe");
    startWith("users.htpasswd", "{dir}\\bin");
    const HttpReply added = addUser("alice", "pw");
    EXPECT_EQ(added.status, 500);
    EXPECT_EQ(added.body, "사용자 추가 실패: about to fail\n");
    EXPECT_TRUE(service->waitForStderr("Error executing htpasswd -i: exit status 3221225477, Output: about to fail", 5s))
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

}  // namespace
}  // namespace quorvane::testing
