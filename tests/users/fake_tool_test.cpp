// How the handlers judge the tool's run, with stand-ins for htpasswd on PATH.

#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "users_service.hpp"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

class FakeTool : public UsersService {};

// The third argument of a removal is the name, after -D and the path, so the tool prints "USER
// ghost NOT FOUND". The capitals and the unusual status 6 show that the text decides, whatever its
// case.
TEST_F(FakeTool, NotFoundInAnyCaseIsA404WhateverTheExitStatus) {
    QUORVANE_SKIP_ON_WINDOWS("its stand-in for htpasswd is a POSIX shell script");
    startWithTool("#!/bin/sh\necho \"htpasswd: USER $3 NOT FOUND\"\nexit 6\n");
    const HttpReply reply = remove("ghost");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "사용자 'ghost'를 찾을 수 없습니다.\n");
    // A missing user is an ordinary answer, so it must not be logged as a failed run.
    EXPECT_EQ(logCount("Error executing"), 0u) << service->stderrText();
}

// The tool prints two leading spaces, a trailing space and a newline. The reply drops them and
// ends with a newline of its own, while the log entry keeps them, hence three spaces after
// "Output:".
TEST_F(FakeTool, FailedRemovalQuotesTheTrimmedOutputAndLogsItRaw) {
    QUORVANE_SKIP_ON_WINDOWS("its stand-in for htpasswd is a POSIX shell script");
    startWithTool("#!/bin/sh\necho '  no permission to write '\nexit 2\n");
    const HttpReply reply = remove("alice");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "사용자 삭제 실패: no permission to write\n");
    EXPECT_EQ(logCount("Error executing htpasswd -D: exit status 2, Output:   no permission to write \n"), 1u)
        << service->stderrText();
}

// The lines alternate between the two streams. Output collected per stream and joined afterwards
// would give out-1, out-2, err-1, err-2 and fail here.
TEST_F(FakeTool, OutputKeepsTheOrderOfStandardOutputAndError) {
    QUORVANE_SKIP_ON_WINDOWS("its stand-in for htpasswd is a POSIX shell script");
    startWithTool(
        "#!/bin/sh\n"
        "echo out-1\necho err-1 >&2\necho out-2\necho err-2 >&2\n"
        "exit 3\n");
    const HttpReply reply = addUser("alice", "pw");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "사용자 추가 실패: out-1\nerr-1\nout-2\nerr-2\n");
    EXPECT_EQ(logCount("Error executing htpasswd -i: exit status 3, Output: out-1\nerr-1\nout-2\nerr-2\n"), 1u)
        << service->stderrText();
}

// The password mixes a space, both kinds of quote and non-ASCII text, so shell quoting or a change
// of encoding on the way would alter it.
TEST_F(FakeTool, AddPassesNameAndPathAsArgumentsAndThePasswordOnInput) {
    startWithTool(recordingTool);
    const HttpReply reply = addUser("alice", R"(p a"s's 비밀)");
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(toolArgs(), "-i\nusers.htpasswd\nalice\n--\n");
    // Exact equality also shows that no newline is added after the password.
    EXPECT_EQ(dir.read("tool-stdin"), R"(p a"s's 비밀)");
}

TEST_F(FakeTool, AddAsksForTheConfiguredHashBeforeThePathAndRemoveDoesNot) {
    // The keys are spliced in just before the closing brace of the config, which is why they start
    // with a comma. An absent hash and md5 both add no option, a null cost counts as none given,
    // and key names match in any case.
    const struct {
        std::string keys;
        std::string options;  // between "-i" and the path
    } cases[] = {
        {"", ""},
        {R"(,"passwordHash":"md5")", ""},
        {R"(,"passwordHash":"bcrypt")", "-B\n"},
        {R"(,"passwordHash":"bcrypt","hashCost":12)", "-B\n-C\n12\n"},
        {R"(,"PASSWORDHASH":"sha256","hashcost":20000)", "-2\n-r\n20000\n"},
        {R"(,"passwordHash":"sha512","hashCost":null)", "-5\n"},
    };
    writeTool("bin/htpasswd", recordingTool);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // Both runs of a case end up in this one file, so the previous case's recording has to go
        // before the service is used again.
        std::filesystem::remove(dir.path() / "tool-args");
        start(ServiceOptions{.configJson = R"({"htpasswdPath":"users.htpasswd","port":)" + std::string(quorvane::testing::kPortSlot) + c.keys + "}",
                             .pathEnv = (dir.path() / "bin").string()});
        EXPECT_EQ(addUser("alice", "pw").status, 201);
        EXPECT_EQ(remove("alice").status, 200);
        EXPECT_EQ(toolArgs(), "-i\n" + c.options + "users.htpasswd\nalice\n--\n-D\nusers.htpasswd\nalice\n--\n");
        // Ends this case's service before the next one is started in the same folder.
        service.reset();
    }
}

// htpasswd exits with status 5 when the name, the password or the line
// they make is too long for it: the client's fault, answered 400 with the
// tool's text. Every other failed add, and every failed removal that is not
// a "not found", stays 500. Each failure is logged.
struct ExitCase {
    const char* label;
    int exit;
    // True runs a removal, false an add.
    bool remove;
    int status;
    std::string body;
    friend void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.label; }
};

class FakeToolExit : public UsersService, public ::testing::WithParamInterface<ExitCase> {};

// The tool prints the same text in every case, so the status and the operation alone make the
// difference: 5 on an add gives 400, while 1 or 6 on an add and 5 on a removal give 500.
TEST_P(FakeToolExit, TooLongIsTheClientsFaultOnlyForAnAdd) {
    QUORVANE_SKIP_ON_WINDOWS("its stand-in for htpasswd is a POSIX shell script");
    const ExitCase& c = GetParam();
    startWithTool("#!/bin/sh\necho 'htpasswd: resultant record too long' >&2\nexit " + std::to_string(c.exit) + "\n");
    const HttpReply reply = c.remove ? remove("alice") : addUser("alice", "pw");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(logCount("Error executing htpasswd " + std::string(c.remove ? "-D" : "-i") + ": exit status " +
                       std::to_string(c.exit) + ", Output: htpasswd: resultant record too long\n"),
              1u)
        << service->stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Exits, FakeToolExit,
    ::testing::Values(ExitCase{"add_5", 5, false, 400, "사용자 추가 실패: htpasswd: resultant record too long\n"},
                      ExitCase{"add_6", 6, false, 500, "사용자 추가 실패: htpasswd: resultant record too long\n"},
                      ExitCase{"add_1", 1, false, 500, "사용자 추가 실패: htpasswd: resultant record too long\n"},
                      ExitCase{"remove_5", 5, true, 500, "사용자 삭제 실패: htpasswd: resultant record too long\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FakeTool, RemovePassesTheNameAndNoInput) {
    startWithTool(recordingTool);
    const HttpReply reply = remove("bob");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, messageBody("사용자 'bob'가 성공적으로 삭제되었습니다."));
    EXPECT_EQ(toolArgs(), "-D\nusers.htpasswd\nbob\n--\n");
    // read() also gives an empty string for a missing file, so it is the argument check above that
    // proves the tool ran.
    EXPECT_EQ(dir.read("tool-stdin"), "");
}

// The message goes to the output of a run with status 0, and output by itself must not turn a
// success into a failure.
TEST_F(FakeTool, SuccessfulRunIsJudgedByItsStatusNotItsChatter) {
    QUORVANE_SKIP_ON_WINDOWS("its stand-in for htpasswd is a POSIX shell script");
    startWithTool("#!/bin/sh\necho 'Deleting password for user bob'\nexit 0\n");
    EXPECT_EQ(remove("bob").status, 200);
}

// A PATH under which a search from the service's working folder would find the tool, though no
// absolute entry leads to it.
struct SearchPathCase {
    const char* label;
    std::string pathEnv;
    std::string toolAt;  // below the working folder
    friend void PrintTo(const SearchPathCase& c, std::ostream* out) { *out << c.label; }
};

class ToolOutsideAbsolutePath : public UsersService, public ::testing::WithParamInterface<SearchPathCase> {};

// The tool is really there and the service runs in the same folder, so "bin" would resolve to a
// working program if relative entries were followed.
TEST_P(ToolOutsideAbsolutePath, IsNeverRun) {
    writeTool(GetParam().toolAt, recordingTool);
    start(ServiceOptions{.pathEnv = GetParam().pathEnv});

    expectBothFailWithoutOutput();
    EXPECT_FALSE(toolRan());
}

// An empty entry traditionally means the current folder. In ":/nonexistent" it stands before the
// colon, and the absolute entry after it finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Paths, ToolOutsideAbsolutePath,
    ::testing::Values(SearchPathCase{"relative_entry", "bin", "bin/htpasswd"},
                      SearchPathCase{"dot_relative_entry", "./bin", "bin/htpasswd"},
                      SearchPathCase{"empty_path", "", "htpasswd"},
                      SearchPathCase{"empty_entry", ":/nonexistent", "htpasswd"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FakeTool, MissingToolAnswers500WithNothingAfterThePrefix) {
    // An absolute entry, but this test puts no tool there, so the search itself comes up empty.
    start(ServiceOptions{.pathEnv = (dir.path() / "empty-bin").string()});
    expectBothFailWithoutOutput();
    // The failure carries no output.
    EXPECT_EQ(logCount(", Output: \n"), 2u) << service->stderrText();
}

// A tool that never ends holds the lock, and only its own request and the
// ones that need the lock wait; the rest of the service answers.
class HangingTool : public UsersService {
protected:
    // Ends a tool left over when a test stops early, which would otherwise sleep on for minutes.
    // The check for a positive PID matters: kill with 0 would signal the test's own process group.
    void TearDown() override {
        if (const pid_t pid = toolPid(); pid > 0) ::kill(pid, SIGKILL);
    }

    // Gives 0 while the file is missing or empty; the number's trailing newline is ignored by
    // stol.
    pid_t toolPid() const {
        const std::string text = dir.read("tool.pid");
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    }

    // Waits for the tool to write its PID; a bound, not a measurement.
    pid_t waitForToolPid() const {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            // The newline is written last, so waiting for it keeps a half-written "12" of "1234"
            // from being taken for the PID.
            if (dir.read("tool.pid").ends_with('\n')) return toolPid();
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }
};

TEST_F(HangingTool, WaitingRunDoesNotStopTheService) {
    QUORVANE_SKIP_ON_WINDOWS("its stand-in is a POSIX shell script, ended by a signal");
    // The exec keeps the PID written before it, so the signal sent later hits the sleep itself.
    // Without it the shell would die and the sleep could live on, holding the tool's output open.
    startWithTool("#!/bin/sh\necho $$ > tool.pid\nexec /bin/sleep 600\n");

    // A raw connection, because request() would block until the reply and the test has to act
    // while the tool runs. The Content-Length of 35 is counted by hand from the body below and
    // must change with it.
    Connection adding(service->port());
    ASSERT_TRUE(adding.send(
        "POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 35\r\nConnection: close\r\n\r\n"
        R"({"username":"alice","password":"p"})"));
    // Once the PID is there the tool is running, so the requests that follow really meet a busy
    // service.
    const pid_t pid = waitForToolPid();
    ASSERT_GT(pid, 0);

    EXPECT_EQ(request(service->port(), "GET", "/").status, 200);
    const HttpReply put = request(service->port(), "PUT", "/api/users", "{}");
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.body, "허용되지 않는 메소드입니다.\n");

    // A listing needs the lock, so it is answered only once the run is over.
    Connection listing(service->port());
    ASSERT_TRUE(listing.send("GET /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Removed so that TearDown does not signal this PID again, which may belong to another process
    // by then.
    std::filesystem::remove(dir.path() / "tool.pid");
    const HttpReply added = adding.read();
    EXPECT_EQ(added.status, 500);
    EXPECT_EQ(added.body, "사용자 추가 실패: \n");
    // The text stops before the cause, since this run ended by a signal and not with an exit
    // status.
    EXPECT_EQ(logCount("Error executing htpasswd -i: "), 1u) << service->stderrText();

    const HttpReply listed = listing.read();
    EXPECT_EQ(listed.status, 200) << service->stderrText();
    // The killed tool added nobody, so the listing that had to wait is an empty array.
    EXPECT_EQ(listed.body, "[]\n");
}

}  // namespace
}  // namespace quorvane::testing
