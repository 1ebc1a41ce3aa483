// Start-up of the real service binary in a temporary working folder: what it
// logs for each kind of config.json, and whether it exits or listens.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log_lines.hpp"
#include "platform/system.hpp"
#include "support/service.hpp"

namespace quorvane::config {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::request;
using quorvane::testing::Service;
using quorvane::testing::ServiceOptions;
using quorvane::testing::TempDir;
using testing::logMessages;

// Upper limit for a process that should end by itself; one that keeps listening by mistake then
// fails its test instead of hanging the run.
constexpr auto exitWait = 20s;

// The harness always writes a config.json; a folder without one (or with a
// directory of that name) needs the binary started here.
std::pair<int, std::string> runWithoutHarness(const TempDir& dir) {
    // The capture goes to a folder of its own, so the working folder holds nothing but what the
    // test put there.
    const TempDir output;
    const std::string capture = (output.path() / "stderr").string();
    // The strings are built before the fork, which leaves the child little more than system calls
    // before exec.
    const std::string binary = quorvane::testing::serviceBinary();
    const pid_t child = ::fork();
    if (child == 0) {
        // The codes 98 and 97 mark a failed chdir or exec, so a broken set-up cannot pass for the
        // expected status 1. _exit leaves without running the test program's exit handlers or
        // flushing its copied buffers.
        if (::chdir(dir.path().c_str()) != 0) ::_exit(98);
        const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(97);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + exitWait;
    // With WNOHANG, waitpid returns 0 as long as the child runs, so the loop polls about every 10
    // ms until there is a status or the deadline passes.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            // The child has been killed and reaped by now, so no process outlives the test; -1 can
            // be no real exit code.
            return {-1, output.read("stderr")};
        }
        std::this_thread::sleep_for(10ms);
    }
    // Death by a signal is reported the way a shell does it: signal 11 gives 128 + 11 = 139. The
    // capture is read after the child has ended, so it is complete.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output.read("stderr")};
}

TEST(Startup, MissingConfigFileIsFatal) {
    QUORVANE_SKIP_ON_WINDOWS("starts the binary itself, not through wine, and matches Linux's error text");
    const TempDir dir;
    const auto [status, text] = runWithoutHarness(dir);
    EXPECT_EQ(status, 1);
    // Comparing whole vectors also proves that this is the sole line logged, with its date prefix
    // already checked and removed.
    EXPECT_EQ(logMessages(text),
              std::vector<std::string>{"config.json 파일을 읽을 수 없습니다: open config.json: " + platform::errorText(ENOENT)});
}

TEST(Startup, DirectoryNamedConfigJsonIsFatal) {
    QUORVANE_SKIP_ON_WINDOWS("on Windows a folder fails at open, not at read, with the system's own text");
    const TempDir dir;
    // Writing a file below config.json makes that name a directory. Linux lets a directory be
    // opened for reading, so the failure comes from the read, with EISDIR, and the expected line
    // says "read" where the missing file's says "open".
    dir.write("config.json/inside", "{}");
    const auto [status, text] = runWithoutHarness(dir);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(logMessages(text),
              std::vector<std::string>{"config.json 파일을 읽을 수 없습니다: read config.json: " + platform::errorText(EISDIR)});
}

// One configuration that must stop the start: its name for the failure trace, the exact bytes of
// config.json, and the expected line without the date prefix.
struct FatalCase {
    std::string name;
    std::string config;
    std::string line;
};

// The rows also fix the order of the checks: decoding comes first, then the path, then the hash.
// The last row has both a bad hash and no path, and only the path's line may appear.
TEST(Startup, BadConfigurationEndsWithOneFatalLine) {
    const std::string pathLine = "config.json에 'htpasswdPath'가 설정되지 않았습니다.";
    const std::vector<FatalCase> cases = {
        {"empty file", "", "config.json 파싱 오류: unexpected end of JSON input"},
        {"white space only", "  \n", "config.json 파싱 오류: unexpected end of JSON input"},
        {"byte-order mark", "\xEF\xBB\xBF{\"htpasswdPath\":\"users.htpasswd\"}",
         "config.json 파싱 오류: invalid character '\xC3\xAF' looking for beginning of value"},
        {"trailing text", R"({"htpasswdPath":"users.htpasswd"}})",
         "config.json 파싱 오류: invalid character '}' after top-level value"},
        {"top-level number", "8000", "config.json 파싱 오류: cannot decode number into Config"},
        {"port as true", R"({"htpasswdPath":"users.htpasswd","port":true})",
         R"(config.json 파싱 오류: cannot decode boolean into the integer field "port")"},
        {"port with exponent", R"({"htpasswdPath":"users.htpasswd","port":8e3})",
         R"(config.json 파싱 오류: cannot decode number 8e3 into the integer field "port")"},
        {"empty object", "{}", pathLine},
        {"null document", "null", pathLine},
        {"null path", R"({"htpasswdPath":null,"port":8080})", pathLine},
        // The hash for new passwords: a wrong type is a decoding error, a
        // wrong value a line of its own, after the path's.
        {"hash as a number", R"({"htpasswdPath":"users.htpasswd","passwordHash":1})",
         R"(config.json 파싱 오류: cannot decode number into the string field "passwordHash")"},
        {"cost as text", R"({"htpasswdPath":"users.htpasswd","passwordHash":"bcrypt","hashCost":"10"})",
         R"(config.json 파싱 오류: cannot decode string into the integer field "hashCost")"},
        {"unknown hash", R"({"htpasswdPath":"users.htpasswd","passwordHash":"argon2"})",
         "config.json의 passwordHash 값이 md5, bcrypt, sha256, sha512 중 하나가 아닙니다: \"argon2\""},
        {"bcrypt cost too high", R"({"htpasswdPath":"users.htpasswd","passwordHash":"bcrypt","hashCost":18})",
         "config.json의 hashCost 값이 bcrypt의 범위(4~17)를 벗어났습니다: 18"},
        {"cost without a hash", R"({"htpasswdPath":"users.htpasswd","hashCost":10})",
         "config.json의 hashCost는 passwordHash가 md5일 때 쓸 수 없습니다: 10"},
        {"bad hash without a path", R"({"passwordHash":"argon2"})", pathLine},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        // Each row gets a new folder and a new process, so nothing carries over from one
        // configuration to the next.
        const auto service = Service::start(dir, ServiceOptions{.configJson = c.config});
        EXPECT_EQ(service->waitForExit(exitWait), 1);
        // Only the fatal line: in particular no default-port line for {}.
        EXPECT_EQ(logMessages(service->stderrText()), std::vector<std::string>{c.line});
    }
}

// The start-up line of a configuration that chooses no hash.
const std::string md5Line = "New passwords are hashed with md5 (htpasswd's default, $apr1$)";
// The start-up line of a file a rename may replace.
const std::string renameLine =
    "Changes to the password file are published by renaming a staged copy over it: a rename keeps what others see "
    "of it";

// The start-up lines stand in the log before the listener fails.
void expectListenerFailure(const std::string& config, std::int64_t port) {
    const TempDir dir;
    // The file must exist, though empty: a missing one makes the service log the in-place line
    // instead of renameLine.
    dir.write("users.htpasswd", "");
    const auto service = Service::start(dir, ServiceOptions{.configJson = config});
    EXPECT_EQ(service->waitForExit(exitWait), 1);
    const std::vector<std::string> lines = logMessages(service->stderrText());
    // The count is asserted before the lines are indexed. A failure leaves only this helper, and
    // the calling test goes on.
    ASSERT_EQ(lines.size(), 5u) << service->stderrText();
    EXPECT_EQ(lines[0], "Quorvane 서버가 " + std::to_string(port) + " 포트에서 시작됩니다.");
    EXPECT_EQ(lines[1], "HTPASSWD_PATH: users.htpasswd");
    EXPECT_EQ(lines[2], md5Line);
    EXPECT_EQ(lines[3], renameLine);
    // The last line is the listener's own error, which differs between the callers' cases, so it
    // only has to be there.
    EXPECT_FALSE(lines[4].empty());
}

TEST(Startup, PortOutsideTcpRangeFailsAfterTheStartupLines) {
    // These values would become valid ports if cut to 16 bits: 70000 would turn into 4464 and -1
    // into 65535, while 65536 would turn into 0. The first log line must therefore show the number
    // as configured, and the listener must still fail.
    for (const std::int64_t port : {std::int64_t{-1}, std::int64_t{70000}, std::int64_t{65536}}) {
        SCOPED_TRACE(port);
        expectListenerFailure(R"({"htpasswdPath":"users.htpasswd","port":)" + std::to_string(port) + "}", port);
    }
}

TEST(Startup, PortAlreadyInUseFailsAfterTheStartupLines) {
    // Hold the port on every IPv4 interface, as the service wants it.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 makes the kernel choose a free port; getsockname below tells which one it was.
    address.sin_port = 0;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    // The holder stays open until the helper returns; closed any earlier, the port would be free
    // and the service would start.
    expectListenerFailure(R"({"htpasswdPath":"users.htpasswd","port":)" + std::to_string(port) + "}", port);
    ::close(holder);
}

TEST(Startup, DecodedSettingsReachTheListener) {
    // Folded and repeated keys: the last match wins; other keys are ignored.
    const TempDir dir;
    // Only the second path's file exists, so picking the first would change both the fourth log
    // line and the listing.
    dir.write("second.htpasswd", "alice:$apr1$x$y\n");
    const std::string config = R"({"HTPASSWDPATH":"first.htpasswd","comment":["x"],"htpasswdPath":"second.htpasswd",)"
                               R"("PORT":1,"Port":)" + std::string(quorvane::testing::kPortSlot) + "}";
    const auto service = Service::start(dir, ServiceOptions{.configJson = config});
    ASSERT_TRUE(service->running()) << service->stderrText();
    // The test does not choose the number itself, so it asks the harness for the port before
    // building the expected lines.
    const int port = service->port();
    EXPECT_EQ(logMessages(service->stderrText()),
              (std::vector<std::string>{"Quorvane 서버가 " + std::to_string(port) + " 포트에서 시작됩니다.",
                                        "HTPASSWD_PATH: second.htpasswd", md5Line, renameLine}));
    // The listing shows that the chosen file is really read, not just named in the log: its one
    // entry comes back as the user name before the first colon.
    const auto reply = request(port, "GET", "/api/users");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[{\"username\":\"alice\"}]\n");
}

TEST(Startup, LogsTheHashNewPasswordsGet) {
    // The keys are spliced into an otherwise valid configuration. In the last row null counts as
    // absent for both, so md5 applies and no complaint about a cost follows.
    const struct {
        std::string keys;
        std::string line;
    } cases[] = {
        {R"("passwordHash":"bcrypt","hashCost":10)", "New passwords are hashed with bcrypt at cost 10"},
        {R"("passwordHash":"sha512")", "New passwords are hashed with sha512 at htpasswd's default cost"},
        {R"("passwordHash":null,"hashCost":null)", md5Line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const TempDir dir;
        dir.write("users.htpasswd", "");
        const std::string config =
            R"({"htpasswdPath":"users.htpasswd","port":)" + std::string(quorvane::testing::kPortSlot) + "," + c.keys + "}";
        const auto service = Service::start(dir, ServiceOptions{.configJson = config});
        ASSERT_TRUE(service->running()) << service->stderrText();
        const std::vector<std::string> lines = logMessages(service->stderrText());
        // A running service has logged four lines: port, path, hash and how changes are published.
        // The hash line is therefore at index 2.
        ASSERT_EQ(lines.size(), 4u) << service->stderrText();
        EXPECT_EQ(lines[2], c.line);
    }
}

// Tries the port by binding it on all IPv4 interfaces, without listening. The answer holds only
// for that moment, because the probe is closed again before returning.
bool portIsFree(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Address reuse keeps connections of an earlier run that linger in TIME_WAIT from making the
    // port look taken.
    const int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return free;
}

// A missing port and a port of 0 must both give the default and the same extra line ahead of the
// usual ones. The number is fixed, so this test depends on the machine having it free.
TEST(Startup, AbsentOrZeroPortMeans8000) {
    for (const std::string config :
         {R"({"htpasswdPath":"users.htpasswd"})", R"({"htpasswdPath":"users.htpasswd","port":0})"}) {
        SCOPED_TRACE(config);
        // Skipping returns from the whole test, so the second configuration is not tried either.
        if (!portIsFree(8000)) GTEST_SKIP() << "port 8000 is taken on this machine";
        const TempDir dir;
        // The configuration has no port slot here, so the harness is told separately which port to
        // expect.
        const auto service = Service::start(dir, ServiceOptions{.configJson = config, .port = 8000});
        // Another program (a run of this same test, say) may take the port
        // between the check and the service's bind.
        if (!service->running() && service->stderrText().find("listen tcp :8000: ") != std::string::npos)
            GTEST_SKIP() << "port 8000 was taken meanwhile: " << service->stderrText();
        ASSERT_TRUE(service->running()) << service->stderrText();
        // Five lines come from a healthy start here, because the default-port line leads. No
        // users.htpasswd was written, which is why the last line tells of running in place.
        EXPECT_EQ(logMessages(service->stderrText()),
                  (std::vector<std::string>{"config.json에 'port'가 설정되지 않아 기본값 8000번 포트를 사용합니다.",
                                            "Quorvane 서버가 8000 포트에서 시작됩니다.",
                                            "HTPASSWD_PATH: users.htpasswd", md5Line,
                                            "Changes to the password file run in place, not on a staged copy: "
                                            "the file does not exist"}));
        // The password file need not exist: the listing is then empty.
        const auto reply = request(8000, "GET", "/api/users");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "[]\n");
    }
}

}  // namespace
}  // namespace quorvane::config
