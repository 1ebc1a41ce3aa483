// Black-box: opening the port and riding out accept failures, against the
// real binary.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "support/service.hpp"

namespace quorvane::testing {
namespace {

std::string configFor(long long port) {
    return "{\"htpasswdPath\":\"users.htpasswd\",\"port\":" + std::to_string(port) + "}";
}

TEST(ServerListen, PortInUseEndsTheProcessWithTheBindFailure) {
    QUORVANE_SKIP_ON_WINDOWS("matches Linux's error text; WindowsListener.SecondListenerOnThePortFails is its twin");
    TempDir first;
    auto holder = Service::start(first);
    ASSERT_TRUE(holder->running());

    TempDir second;
    ServiceOptions options;
    options.configJson = configFor(holder->port());
    auto service = Service::start(second, options);
    EXPECT_EQ(service->waitForExit(std::chrono::seconds(10)), 1);
    const std::string log = service->stderrText();
    const std::string expected = "listen tcp :" + std::to_string(holder->port()) + ": bind: " + platform::errorText(EADDRINUSE) + "\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    // The start-up lines come first, the failure last.
    EXPECT_LT(log.find("HTPASSWD_PATH: users.htpasswd"), log.find("listen tcp"));
    EXPECT_TRUE(holder->running());
}

// The fixture's own promise, which every black-box test leans on: a port
// it picked and another program took before the service bound it costs a
// new start on another port, not a failed test. The service starts through
// a shell that waits until the port is taken, so the race is lost every time.
TEST(ServerListen, AStartWhosePortIsTakenMeanwhileIsMadeAgainOnAnotherPort) {
    QUORVANE_SKIP_ON_WINDOWS("the service is started through a POSIX shell");
    TempDir dir;
    dir.write("users.htpasswd", "alice:$apr1$x$y\n");
    dir.write("slow-start", "#!/bin/sh\nwhile [ ! -e taken ]; do sleep 0.01; done\nexec '" + serviceBinary() + "' \"$@\"\n");
    std::filesystem::permissions(dir.path() / "slow-start", std::filesystem::perms::owner_all);
    const char* saved = std::getenv("QUORVANE_BINARY");
    const std::optional<std::string> savedBinary = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("QUORVANE_BINARY", (dir.path() / "slow-start").c_str(), 1);

    // Takes the first port the fixture writes into config.json.
    int taken = 0;
    int holder = -1;
    std::thread thief([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string config = dir.read("config.json");
            const auto at = config.find("\"port\":");
            if (at != std::string::npos && std::isdigit(static_cast<unsigned char>(config[at + 7]))) {
                taken = std::stoi(config.substr(at + 7));
                // Every interface, IPv6 and IPv4, as another service would.
                holder = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const int off = 0;
                ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
                sockaddr_in6 address{};
                address.sin6_family = AF_INET6;
                address.sin6_addr = in6addr_any;
                address.sin6_port = htons(static_cast<std::uint16_t>(taken));
                if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(holder, 1) != 0)
                    taken = -1;
                dir.write("taken", "");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto service =
        Service::start(dir, ServiceOptions{.configJson = R"({"htpasswdPath":"users.htpasswd","port":)" +
                                                         std::string(kPortSlot) + R"(,"allowedHosts":["x"]})"});
    thief.join();
    if (savedBinary)
        ::setenv("QUORVANE_BINARY", savedBinary->c_str(), 1);
    else
        ::unsetenv("QUORVANE_BINARY");

    ASSERT_GT(taken, 0) << "the port in config.json could not be taken";
    ASSERT_TRUE(service->running()) << service->stderrText();
    EXPECT_NE(service->port(), taken);
    EXPECT_NE(dir.read("config.json").find("\"port\":" + std::to_string(service->port()) + ","), std::string::npos);
    const HttpReply reply = request(service->port(), "GET", "/api/users");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[{\"username\":\"alice\"}]\n");
    ::close(holder);
}

TEST(ServerListen, PortsOutOfRangeFailAtOnce) {
    for (long long port : {-1LL, 65536LL, 100000LL}) {
        SCOPED_TRACE(port);
        TempDir dir;
        ServiceOptions options;
        options.configJson = configFor(port);
        auto service = Service::start(dir, options);
        EXPECT_EQ(service->waitForExit(std::chrono::seconds(10)), 1);
        const std::string expected = "listen tcp: address " + std::to_string(port) + ": invalid port\n";
        EXPECT_NE(service->stderrText().find(expected), std::string::npos) << service->stderrText();
    }
}

std::size_t openDescriptors(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

rlimit openFilesLimitOf(pid_t pid) {
    rlimit limit{};
    EXPECT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    return limit;
}

// Every thread takes connections off the one listening socket once the
// service has all its threads: connections opened all at once, before and
// while the threads are made, are each served, and each keeps being served
// on the thread that took it.
TEST(ServerListen, ConnectionsOpenedAtOnceAreAllServedAsTheThreadsStart) {
    TempDir dir;
    dir.write("users.htpasswd", "alice:$apr1$x$y\n");
    auto service = Service::start(dir);
    ASSERT_TRUE(service->running()) << service->stderrText();
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < 64; ++i) {
        connections.push_back(std::make_unique<Connection>(service->port()));
        ASSERT_TRUE(connections.back()->connected());
    }
    const std::string get = "GET /api/users HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service->port()) + "\r\n\r\n";
    for (int round = 0; round < 3; ++round) {
        for (auto& connection : connections) ASSERT_TRUE(connection->send(get));
        for (std::size_t i = 0; i < connections.size(); ++i) {
            SCOPED_TRACE("connection " + std::to_string(i) + ", round " + std::to_string(round));
            const HttpReply reply = connections[i]->read();
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, "[{\"username\":\"alice\"}]\n");
        }
    }
    EXPECT_EQ(service->stderrText().find("Accept error"), std::string::npos) << service->stderrText();
}

// A low soft limit is a common default; the service lifts it to the hard
// limit at start and says nothing about it.
TEST(ServerListen, RaisesTheOpenFilesSoftLimitToTheHardLimit) {
    TempDir dir;
    // With a password file, the start-up lines (the two of the listener and
    // the hash for new passwords) are the only ones.
    dir.write("users.htpasswd", "");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(256, saved.rlim_max / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto service = Service::start(dir);  // inherits the low soft limit
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(service->running()) << service->stderrText();

    const rlimit seen = openFilesLimitOf(service->pid());
    EXPECT_EQ(seen.rlim_cur, saved.rlim_max);
    EXPECT_EQ(seen.rlim_max, saved.rlim_max);
    const HttpReply reply = request(service->port(), "GET", "/api/users");
    EXPECT_EQ(reply.status, 200);
    const std::string log = service->stderrText();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

// Gives the running service a descriptor limit a few above what it has open
// (both limits, so it cannot lift them again), so that accepting fails with
// EMFILE once enough connections are open.
TEST(ServerListen, AcceptFailuresAreLoggedAndRetriedWithGrowingPauses) {
    QUORVANE_SKIP_ON_WINDOWS("the accept failures come from a POSIX descriptor limit (RLIMIT_NOFILE)");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer runtimes open descriptors of their own (a pipe to probe
    // memory before printing it); with none left they report false errors.
    GTEST_SKIP() << "descriptor exhaustion confuses the sanitizer runtime";
#endif
    TempDir dir;
    dir.write("users.htpasswd", "alice:$apr1$x$y\n");
    auto service = Service::start(dir);
    ASSERT_TRUE(service->running()) << service->stderrText();
    const std::size_t atRest = openDescriptors(service->pid());
    const rlimit small{atRest + 8, atRest + 8};
    ASSERT_EQ(::prlimit(service->pid(), RLIMIT_NOFILE, &small, nullptr), 0);

    // Open connections (each with a request answered, so it has certainly
    // been accepted) until the service runs out of descriptors.
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 40 && !service->waitForStderr("too many open files", std::chrono::milliseconds(0)); ++i) {
        auto connection = std::make_unique<Connection>(service->port());
        ASSERT_TRUE(connection->connected());
        connection->send("GET /api/users HTTP/1.1\r\nHost: x\r\n\r\n");
        held.push_back(std::move(connection));
    }
    ASSERT_TRUE(service->waitForStderr("; retrying in 10ms\n", std::chrono::seconds(10))) << service->stderrText();
    const std::string log = service->stderrText();
    const auto first = log.find("http: Accept error: accept tcp ");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("accept4: too many open files; retrying in 5ms\n", first), std::string::npos) << log;
    EXPECT_TRUE(service->running());

    // Freeing descriptors lets the waiting connection through. The service
    // closes its ends of the held connections as it notices them close, on
    // several threads; the request waits until it has, so that the
    // password file can be opened too.
    held.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (openDescriptors(service->pid()) > atRest && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const HttpReply reply = request(service->port(), "GET", "/api/users");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[{\"username\":\"alice\"}]\n") << service->stderrText();
}

}  // namespace
}  // namespace quorvane::testing
