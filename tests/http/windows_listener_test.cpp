// Black-box, Windows build only (quorvane.exe under wine): the listening
// socket holds its port exclusively (SO_EXCLUSIVEADDRUSE), so neither a
// second service nor a program that binds with SO_REUSEADDR (which on
// Windows may otherwise take over a port in use) gets it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/service.hpp"

namespace quorvane::testing {
namespace {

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

    EXPECT_EQ(runWindowsTool("take-port.exe", {port}), 1);
    EXPECT_TRUE(holder->running());
    EXPECT_EQ(request(holder->port(), "GET", "/api/users").status, 200);
}

}  // namespace
}  // namespace quorvane::testing
