// Black-box, Windows build only (quorvane.exe under wine): the listening
// socket holds its port exclusively (SO_EXCLUSIVEADDRUSE), so neither a
// second service nor a program that binds with SO_REUSEADDR (which on
// Windows may otherwise take over a port in use) gets it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/service.hpp"

extern char** environ;

namespace quorvane::testing {
namespace {

// Runs Windows test program `program` under wine with `arguments`; its exit
// status, -1 when it could not be run.
int runUnderWine(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"wine", (windowsTools() / program).string()});
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "wine", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WindowsListener, SecondListenerOnThePortFails) {
    QUORVANE_SKIP_UNLESS_WINDOWS();
    TempDir first;
    auto holder = Service::start(first);
    ASSERT_TRUE(holder->running()) << holder->stderrText();
    const std::string port = std::to_string(holder->port());

    TempDir second;
    auto service = Service::start(
        second, ServiceOptions{.configJson = R"({"htpasswdPath":"users.htpasswd","port":)" + port + "}"});
    EXPECT_EQ(service->waitForExit(std::chrono::seconds(20)), 1);
    EXPECT_NE(service->stderrText().find("listen tcp :" + port + ": bind: "), std::string::npos)
        << service->stderrText();

    EXPECT_EQ(runUnderWine("take-port.exe", {port}), 1);
    EXPECT_TRUE(holder->running());
    EXPECT_EQ(request(holder->port(), "GET", "/api/users").status, 200);
}

}  // namespace
}  // namespace quorvane::testing
