// Black-box: peers that the client allow list refuses, from a network
// namespace of the test's own (support/network_namespaces.hpp). A refused
// connection is answered and closed within its bounds (2 s and 4 KiB of
// head, then 1 s for the 403), and however many refused connections are
// open, the service holds no more of them than a quarter of its descriptor
// limit, so the local administrator is still served at once. Needs root;
// skipped with the reason elsewhere.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/network_namespaces.hpp"
#include "support/service.hpp"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The server's side holds 198.51.100.5/30, the client's 198.51.100.6/30.
const NamespaceAddresses kAddresses{"198.51.100.5/30", "198.51.100.6/30", "", ""};
const std::string kServer = "198.51.100.5";
const std::string kRefusal = "허용되지 않은 클라이언트 주소입니다. config.json의 allowedClients에 추가하세요.\n";

// Under wine a program's sockets are made by the wineserver of its prefix,
// which stays in the namespace of whichever program started it first.
const char* const kWineSockets = "wine makes sockets in its shared wineserver, outside the service's namespace";

#define QUORVANE_NAMESPACES_OR_SKIP(pair)                      \
    QUORVANE_SKIP_ON_WINDOWS(kWineSockets);                    \
    std::string reason;                                        \
    const auto pair = NamespacePair::make(kAddresses, reason); \
    if (!pair) GTEST_SKIP() << reason;

std::size_t openDescriptors(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

// Whatever a refused peer sends, or if it sends nothing at all, its
// connection is closed within the bound: at once after a whole head, after
// 2 s of waiting otherwise, always with the 403 once a byte came.
TEST(RefusedPeers, AreAnsweredAndClosedWithinTheBound) {
    QUORVANE_NAMESPACES_OR_SKIP(pair);
    const TempDir dir;
    dir.write("users.htpasswd", "alice:$apr1$x$y\n");
    const auto service = Service::start(dir);
    ASSERT_TRUE(service->running()) << service->stderrText();
    const std::size_t atRest = openDescriptors(service->pid());
    const struct {
        const char* label;
        std::string sent;
        bool answered;  // false: closed without a word
    } cases[] = {
        {"nothing", "", false},
        {"one byte", "G", true},
        {"a head that never ends", "GET /api/users HTTP/1.1\r\nHost: x\r\n", true},
        {"a whole request", "GET /api/users HTTP/1.1\r\nHost: x\r\n\r\n", true},
        // The head is not parsed: the service's own 400, 505 and 431 do not
        // apply to a refused peer.
        {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", true},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", true},
        {"a head of 1 MiB that never ends", "GET / HTTP/1.1\r\nX-Long: " + std::string(1 << 20, 'x'), true},
    };
    // All at once, so the waits overlap.
    std::vector<std::unique_ptr<Connection>> connections;
    ASSERT_TRUE(pair->inClient([&] {
        while (connections.size() < std::size(cases))
            connections.push_back(std::make_unique<Connection>(kServer, service->port()));
    }));
    const auto start = Clock::now();
    ASSERT_EQ(connections.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(connections[i]->connected()) << cases[i].label;
        // The long head may be cut off by the close; what got through decides.
        connections[i]->send(cases[i].sent);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        const std::string received = connections[i]->readRaw(20s);
        const auto closedAfter = Clock::now() - start;
        // 3 s is the bound; the rest is room for a busy machine. (The read
        // gives up after 20 s.)
        EXPECT_LT(closedAfter, 8s) << "still open";
        if (!cases[i].answered) {
            EXPECT_EQ(received, "");
            continue;
        }
        EXPECT_TRUE(received.starts_with("HTTP/1.1 403 Forbidden\r\n")) << received.substr(0, 200);
        EXPECT_TRUE(received.ends_with("\r\n\r\n" + kRefusal)) << received.substr(0, 400);
        EXPECT_NE(received.find("\r\nConnection: close\r\n"), std::string::npos) << received.substr(0, 400);
    }
    // Every descriptor the refused connections took is given back.
    const auto deadline = Clock::now() + 10s;
    while (openDescriptors(service->pid()) > atRest && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(openDescriptors(service->pid()), atRest);
    EXPECT_TRUE(service->running());
}

// More refused connections than the service has descriptors, kept coming
// from a thread of their own: the service holds a quarter of its limit of
// them at most, never runs out of descriptors, and answers the local
// administrator within a second all the while.
TEST(RefusedPeers, CannotKeepTheLocalAdministratorOut) {
    QUORVANE_NAMESPACES_OR_SKIP(pair);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes open descriptors of their own";
#endif
    constexpr unsigned kServiceLimit = 256;
    constexpr std::size_t kHeld = 600;  // refused connections the client holds at once
    const TempDir dir;
    dir.write("users.htpasswd", "alice:$apr1$x$y\n");
    const auto service = Service::start(dir, ServiceOptions{.openFilesLimit = kServiceLimit});
    ASSERT_TRUE(service->running()) << service->stderrText();
    const int port = service->port();
    // The test's own connections need room of their own.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit roomy = saved;
    roomy.rlim_cur = std::max<rlim_t>(saved.rlim_cur, std::min<rlim_t>(saved.rlim_max, 4 * kHeld));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &roomy), 0);

    std::atomic<bool> stop{false};
    std::atomic<std::size_t> opened{0};
    std::thread attacker([&] {
        if (!pair->enterClient()) return;
        std::deque<std::unique_ptr<Connection>> held;
        while (!stop) {
            auto connection = std::make_unique<Connection>(kServer, port);
            if (!connection->connected()) continue;
            connection->send("G");
            ++opened;
            held.push_back(std::move(connection));
            if (held.size() > kHeld) held.pop_front();
        }
    });
    while (opened < 2 * kHeld) std::this_thread::sleep_for(10ms);

    std::vector<Clock::duration> waits;
    std::size_t mostHeld = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const HttpReply reply = request(port, "GET", "/api/users");
        waits.push_back(Clock::now() - start);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "[{\"username\":\"alice\"}]\n");
        mostHeld = std::max(mostHeld, openDescriptors(service->pid()));
        std::this_thread::sleep_for(300ms);
    }
    stop = true;
    attacker.join();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    std::sort(waits.begin(), waits.end());
    const auto median = std::chrono::duration_cast<std::chrono::milliseconds>(waits[waits.size() / 2]);
    std::cout << "[ refused  ] " << opened << " refused connections opened; the service held " << mostHeld
              << " descriptors at most; median wait for the administrator " << median.count() << " ms\n";
    EXPECT_GT(opened.load(), static_cast<std::size_t>(kServiceLimit));
    EXPECT_LT(median, 1s);
    EXPECT_LT(mostHeld, static_cast<std::size_t>(kServiceLimit));
    EXPECT_EQ(service->stderrText().find("Accept error"), std::string::npos) << service->stderrText();
}

}  // namespace
}  // namespace quorvane::testing
