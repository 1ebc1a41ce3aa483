// A stop of the service never cuts a change: a signal to the service, or to
// its whole process group, while htpasswd runs lets that run finish, publish
// and answer before the service exits with status 0. Requests that have not
// begun a change are cut off, new connections are refused, and a second
// signal ends the service at once.

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>

#include "users_service.hpp"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

// A stand-in htpasswd that marks its start (and leaves its process id,
// which is also its process group's), takes `seconds`, and then adds the
// user to the file it was given, so that a cut run shows as a missing line
// (or, killed by the signal, as a failed add).
std::string slowTool(int seconds) {
    return "#!/bin/sh\n"
           "echo $$ > tool.pid\n"
           "echo \"$3\" >> tool-runs\n"
           "/bin/sleep " + std::to_string(seconds) + "\n"
           "printf '%s:$apr1$stand-in\\n' \"$3\" >> \"$2\"\n"
           "exit 0\n";
}

constexpr const char* kPosixOnly = "its stand-in for htpasswd is a POSIX shell script; signals are POSIX";

class Stop : public UsersService {
protected:
    // Callers skip on Windows first (a skip here would only leave this helper).
    void startSlow(int seconds) {
        dir.write("users.htpasswd", "alice:$apr1$old\n");
        writeTool("bin/htpasswd", slowTool(seconds));
        start(ServiceOptions{.pathEnv = (dir.path() / "bin").string(), .ownProcessGroup = true});
    }

    // An add of `name` sent now, answered on another thread.
    std::future<HttpReply> addLater(std::string name) {
        return std::async(std::launch::async, [this, name] { return addUser(name, "pw"); });
    }

    // Waits until the tool has been started `runs` times.
    bool toolStarted(std::size_t runs = 1) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string started = dir.read("tool-runs");
            if (static_cast<std::size_t>(std::count(started.begin(), started.end(), '\n')) >= runs) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    void signalService(int signal, bool wholeGroup) {
        ASSERT_EQ(::kill(wholeGroup ? -service->pid() : service->pid(), signal), 0);
    }
};

struct SignalCase {
    const char* name;
    int signal;
    const char* logged;
    bool wholeGroup;  // as systemd's default stop, or Ctrl+C in a terminal, sends it
    friend void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }
};

class StopDuringAChange : public Stop, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(StopDuringAChange, LetsTheRunFinishAnswerAndExitWithStatusZero) {
    QUORVANE_SKIP_ON_WINDOWS(kPosixOnly);
    const SignalCase& c = GetParam();
    startSlow(1);
    auto reply = addLater("bob");
    ASSERT_TRUE(toolStarted());
    signalService(c.signal, c.wholeGroup);

    const HttpReply answered = reply.get();
    EXPECT_EQ(answered.status, 201) << answered.body;
    EXPECT_EQ(service->waitForExit(10s), 0) << service->stderrText();
    EXPECT_EQ(dir.read("users.htpasswd"), "alice:$apr1$old\nbob:$apr1$stand-in\n");
    const std::string log = service->stderrText();
    const std::string stopping =
        std::string("Stopping: received ") + c.logged + "; waiting for the running change to finish\n";
    const auto stoppingAt = log.find(stopping);
    const auto stoppedAt = log.find("Stopped: the running change has finished\n");
    EXPECT_NE(stoppingAt, std::string::npos) << log;
    EXPECT_NE(stoppedAt, std::string::npos) << log;
    EXPECT_LT(stoppingAt, stoppedAt) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringAChange,
                         ::testing::Values(SignalCase{"SIGTERM_to_the_group", SIGTERM, "SIGTERM", true},
                                           SignalCase{"SIGTERM_to_the_service", SIGTERM, "SIGTERM", false},
                                           SignalCase{"SIGINT_to_the_group", SIGINT, "SIGINT", true},
                                           SignalCase{"SIGINT_to_the_service", SIGINT, "SIGINT", false},
                                           SignalCase{"SIGHUP_to_the_group", SIGHUP, "SIGHUP", true},
                                           SignalCase{"SIGHUP_to_the_service", SIGHUP, "SIGHUP", false}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A stop signal sent to the service's group in the moment between the
// tool's start and its leaving the group would wait across exec and cut the
// change; the tool therefore starts with the stop signals blocked.
TEST_F(Stop, TheToolStartsWithTheStopSignalsBlocked) {
    QUORVANE_SKIP_ON_WINDOWS(kPosixOnly);
    dir.write("users.htpasswd", "alice:$apr1$old\n");
    // Perl, not sh: the shells unblock every signal when they start.
    writeTool("bin/htpasswd",
              "#!/usr/bin/perl\n"
              "open(my $status, '<', '/proc/self/status') or exit 2;\n"
              "open(my $out, '>', 'blocked') or exit 2;\n"
              "print $out grep { /^SigBlk:/ } <$status>;\n"
              "open(my $file, '>>', $ARGV[1]) or exit 2;\n"
              "print $file \"$ARGV[2]:\\$apr1\\$stand-in\\n\";\n");
    start(ServiceOptions{.pathEnv = (dir.path() / "bin").string()});
    ASSERT_EQ(addUser("bob", "pw").status, 201);
    const std::string line = dir.read("blocked");
    ASSERT_TRUE(line.starts_with("SigBlk:")) << line;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_NE(mask & (1ULL << (signal - 1)), 0u) << "signal " << signal << " is not blocked in " << line;
    }
}

TEST_F(Stop, WithNoChangeRunningExitsWithStatusZeroAtOnce) {
    QUORVANE_SKIP_ON_WINDOWS(kPosixOnly);
    startSlow(1);
    signalService(SIGTERM, true);
    EXPECT_EQ(service->waitForExit(20s), 0) << service->stderrText();
    EXPECT_EQ(logCount("Stopping: received SIGTERM; no change was running\n"), 1u) << service->stderrText();
    EXPECT_EQ(logCount("Stopped:"), 0u) << service->stderrText();
}

// While the change finishes, the port is closed, and a change that waits
// for the lock never starts its tool: its client sees the connection end.
TEST_F(Stop, RefusesNewConnectionsAndCutsTheChangesThatWaitForTheLock) {
    QUORVANE_SKIP_ON_WINDOWS(kPosixOnly);
    startSlow(2);
    auto first = addLater("bob");
    ASSERT_TRUE(toolStarted());
    auto waiting = addLater("carol");
    // The second request has reached the lock when the listing behind it
    // waits too; a listing is answered only once the change before it is done.
    std::this_thread::sleep_for(200ms);
    signalService(SIGTERM, true);
    ASSERT_TRUE(service->waitForStderr("Stopping: received SIGTERM", 20s)) << service->stderrText();

    Connection late(service->port());
    EXPECT_FALSE(late.connected()) << "a connection made after the stop began was accepted";

    EXPECT_EQ(first.get().status, 201);
    const HttpReply cut = waiting.get();
    EXPECT_EQ(cut.status, 0);
    EXPECT_TRUE(cut.closed);
    EXPECT_EQ(service->waitForExit(10s), 0) << service->stderrText();
    EXPECT_EQ(dir.read("tool-runs"), "bob\n") << "a change that waited for the lock ran after the stop";
    EXPECT_EQ(dir.read("users.htpasswd"), "alice:$apr1$old\nbob:$apr1$stand-in\n");
}

TEST_F(Stop, ASecondSignalWhileWaitingEndsTheServiceAtOnce) {
    QUORVANE_SKIP_ON_WINDOWS(kPosixOnly);
    // The run would take a minute; the service ends long before.
    startSlow(60);
    auto reply = addLater("bob");
    ASSERT_TRUE(toolStarted());
    signalService(SIGTERM, true);
    ASSERT_TRUE(service->waitForStderr("Stopping: received SIGTERM", 20s)) << service->stderrText();

    const auto second = std::chrono::steady_clock::now();
    signalService(SIGTERM, true);
    EXPECT_EQ(service->waitForExit(20s), 128 + SIGTERM) << service->stderrText();
    EXPECT_LT(std::chrono::steady_clock::now() - second, 20s);
    EXPECT_EQ(logCount("Stopped:"), 0u) << service->stderrText();
    EXPECT_EQ(reply.get().status, 0);
    // The tool, which a stop leaves to finish, leaves with the test.
    ::kill(-std::stoi(dir.read("tool.pid")), SIGKILL);
}

// A client that pipelines adds and never reads its replies: once the
// socket buffers are full, the reply of a change made cannot be written.
// The stop waits for the run and the publish in flight, and for that reply
// only a moment (kHeldWhileWritingLimit, 2 s), then exits 0 with every
// change that ran published whole. Every other add fails with 512 KiB of
// output, which its 500 quotes, so that a few changes fill the buffers.
TEST_F(Stop, ANonReadingClientDoesNotHoldTheStop) {
    QUORVANE_SKIP_ON_WINDOWS(kPosixOnly);
    dir.write("users.htpasswd", "alice:$apr1$old\n");
    writeTool("bin/htpasswd",
              "#!/bin/sh\n"
              "echo \"$3\" >> tool-runs\n"
              "case \"$3\" in *[13579]) /usr/bin/head -c 524288 /dev/zero | /usr/bin/tr '\\0' x; exit 1;; esac\n"
              "printf '%s:$apr1$stand-in\\n' \"$3\" >> \"$2\"\n");
    start(ServiceOptions{.pathEnv = (dir.path() / "bin").string(), .ownProcessGroup = true});

    Connection client(service->port());
    ASSERT_TRUE(client.connected());
    const int small = 1;  // the kernel's least: the replies soon fill it
    ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    // Ended however the test ends: a shut-down socket fails the next write.
    struct Sender {
        Connection& client;
        std::thread thread;
        ~Sender() {
            ::shutdown(client.fd(), SHUT_RDWR);
            thread.join();
        }
    } sender{client, std::thread([&client] {
        for (int i = 0; i < 100'000; ++i) {
            const std::string body = R"({"username":"u)" + std::to_string(i) + R"(","password":"pw"})";
            const std::string add = "POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            if (!client.send(add)) return;  // the service has gone
        }
    })};
    // The service is stuck once its runs stop for a while.
    const auto runs = [this] {
        const std::string started = dir.read("tool-runs");
        return static_cast<std::size_t>(std::count(started.begin(), started.end(), '\n'));
    };
    std::size_t seen = 0;
    auto still = std::chrono::steady_clock::now();
    const auto deadline = still + 120s;
    while (std::chrono::steady_clock::now() - still < 1s && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        if (const std::size_t now = runs(); now != seen) {
            seen = now;
            still = std::chrono::steady_clock::now();
        }
    }
    std::cout << "[ stop     ] the service stopped writing after " << seen << " changes\n";
    ASSERT_GT(seen, 0u);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the replies never filled the buffers";

    signalService(SIGTERM, true);
    // (The log is not shown: it quotes every failure's 512 KiB.)
    EXPECT_EQ(service->waitForExit(15s), 0) << "the stop waited for a reply that cannot be written";
    // Every run that succeeded was published whole, in order.
    std::string expected = "alice:$apr1$old\n";
    for (std::size_t i = 0; i < runs(); i += 2) expected += "u" + std::to_string(i) + ":$apr1$stand-in\n";
    EXPECT_EQ(dir.read("users.htpasswd"), expected);
}

// The Windows build under wine: the console events a test can send. The
// stand-in htpasswd takes two seconds when told to.
struct ConsoleCase {
    const char* name;
    const char* event;   // for the launcher; null: cannot be sent
    const char* logged;  // the event's name in the log, or why it cannot be sent
    friend void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << c.name; }
};

class StopOnTheConsole : public Stop, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(StopOnTheConsole, LetsTheRunFinishAnswerAndExitWithStatusZero) {
    QUORVANE_SKIP_UNLESS_WINDOWS();
    const ConsoleCase& c = GetParam();
    if (c.event == nullptr) GTEST_SKIP() << c.logged;
    dir.write("users.htpasswd", "alice:{SHA}old\n");
    start(ServiceOptions{.windowsEnvironment = {"HTPASSWD_STANDIN_DELAY_MS=2000"}, .windowsConsole = true});
    auto reply = addLater("bob");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(dir.path() / "tool-started") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "tool-started")) << service->stderrText();
    ASSERT_TRUE(service->sendConsoleEvent(c.event));

    const std::string stopping =
        std::string("Stopping: received ") + c.logged + "; waiting for the running change to finish\n";
    const bool delivered = service->waitForStderr(stopping, 10s);
    const HttpReply answered = reply.get();
    EXPECT_EQ(answered.status, 201) << answered.body;
    if (!delivered) GTEST_SKIP() << "wine did not deliver " << c.event << " to the service:\n" << service->stderrText();
    EXPECT_EQ(service->waitForExit(20s), 0) << service->stderrText();
    EXPECT_EQ(logCount("Stopped: the running change has finished\n"), 1u) << service->stderrText();
    EXPECT_NE(dir.read("users.htpasswd").find("\nbob:{SHA}"), std::string::npos) << dir.read("users.htpasswd");
}

INSTANTIATE_TEST_SUITE_P(
    Events, StopOnTheConsole,
    ::testing::Values(ConsoleCase{"ctrl_break", "ctrl-break", "Ctrl+Break"}, ConsoleCase{"ctrl_c", "ctrl-c", "Ctrl+C"},
                      ConsoleCase{"close_logoff_shutdown", nullptr,
                                  "closing the console, log-off and shutdown cannot be sent on purpose: "
                                  "GenerateConsoleCtrlEvent sends only Ctrl+C and Ctrl+Break"}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
