// Black-box: clients from outside the machine. The service runs in a network
// namespace of the test's own, joined by a veth pair to a second one that
// the client (curl) runs in (support/network_namespaces.hpp). Needs root
// (and the ip and curl commands); skipped with the reason elsewhere.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/network_namespaces.hpp"
#include "support/service.hpp"

namespace quorvane::testing {
namespace {

const std::string kRefusal = "허용되지 않은 클라이언트 주소입니다. config.json의 allowedClients에 추가하세요.\n";

// The server's side holds 198.51.100.1/30 and fd00:db8::1/64, the client's
// 198.51.100.2/30 and fd00:db8::2/64.
const NamespaceAddresses kAddresses{"198.51.100.1/30", "198.51.100.2/30", "fd00:db8::1/64", "fd00:db8::2/64"};

// One request from the client's namespace: the status, then the body.
std::pair<int, std::string> fetch(const NamespacePair& pair, const std::string& host, int port,
                                  const std::string& method, const std::string& path, const std::string& body = {}) {
    std::string command = "ip netns exec " + pair.clientName() + " curl -sS --max-time 10 -g -X " + method +
                          " -w '\\n%{http_code}' ";
    if (method == "HEAD") command += "-I ";
    if (!body.empty()) command += "-H 'Content-Type: application/json' --data-raw '" + body + "' ";
    command += "'http://" + host + ":" + std::to_string(port) + path + "'";
    const auto [status, output] = shell(command);
    const std::size_t last = output.rfind('\n');
    if (status != 0 || last == std::string::npos) return {-1, output};
    return {std::stoi(output.substr(last + 1)), output.substr(0, last)};
}

#define QUORVANE_NAMESPACES_OR_SKIP(pair)                                                            \
    std::string reason;                                                                              \
    if (shell("command -v curl >/dev/null").first != 0) GTEST_SKIP() << "needs the curl command";    \
    const auto pair = NamespacePair::make(kAddresses, reason);                                       \
    if (!pair) GTEST_SKIP() << reason;

// The service with `clients` as its allowedClients (none when empty).
std::unique_ptr<Service> startWith(const TempDir& dir, const std::string& clients) {
    ServiceOptions options;
    options.configJson = R"({"htpasswdPath":"users.htpasswd","port":)" + std::string(kPortSlot) +
                         (clients.empty() ? "" : R"(,"allowedClients":)" + clients) + "}";
    return Service::start(dir, options);
}

// Under wine a program's sockets are made by the wineserver of its prefix,
// which stays in the namespace of whichever program started it first.
const char* const kWineSockets = "wine makes sockets in its shared wineserver, outside the service's namespace";

const std::string kV4 = "198.51.100.1";
const std::string kV6 = "[fd00:db8::1]";

TEST(AllowedClients, APeerOutsideLoopbackIsRefusedOnEveryRoute) {
    QUORVANE_SKIP_ON_WINDOWS(kWineSockets);
    QUORVANE_NAMESPACES_OR_SKIP(pair);
    const TempDir dir;
    dir.write("users.htpasswd", "alice:$apr1$x$y\n");
    const auto service = startWith(dir, "");
    ASSERT_TRUE(service->running()) << service->stderrText();
    const int port = service->port();
    const std::string logBefore = service->stderrText();

    const struct {
        std::string method, path, body;
    } requests[] = {
        {"GET", "/", ""},
        {"GET", "/index.html", ""},
        {"GET", "/api/users", ""},
        {"GET", "/api/password-file", ""},
        {"POST", "/api/users", R"({"username":"eve","password":"secret"})"},
        {"DELETE", "/api/users/alice", ""},
        {"PUT", "/api/users", ""},
        {"GET", "/no/such/page", ""},
        {"GET", "/api//users", ""},
        {"GET", "/a/../api/users", ""},
    };
    for (const std::string& host : {kV4, kV6}) {
        for (const auto& r : requests) {
            SCOPED_TRACE(host + " " + r.method + " " + r.path);
            EXPECT_EQ(fetch(*pair, host, port, r.method, r.path, r.body), std::make_pair(403, kRefusal));
        }
        EXPECT_EQ(fetch(*pair, host, port, "HEAD", "/api/users").first, 403);
        EXPECT_EQ(fetch(*pair, host, port, "HEAD", "/api/password-file").first, 403);
    }
    // No tool ran, nothing was logged, and loopback is still served.
    EXPECT_EQ(dir.read("users.htpasswd"), "alice:$apr1$x$y\n");
    EXPECT_EQ(service->stderrText(), logBefore);
    const HttpReply local = request(port, "GET", "/api/users");
    EXPECT_EQ(local.status, 200);
    EXPECT_EQ(local.body, "[{\"username\":\"alice\"}]\n");
}

TEST(AllowedClients, EntriesLetTheirPeersIn) {
    QUORVANE_SKIP_ON_WINDOWS(kWineSockets);
    QUORVANE_NAMESPACES_OR_SKIP(pair);
    const struct {
        std::string clients;
        bool v4, v6;  // whether the client's IPv4 and IPv6 addresses get in
    } cases[] = {
        {R"(["198.51.100.0/30"])", true, false},
        {R"(["198.51.100.2"])", true, false},
        {R"(["198.51.100.1"])", false, false},
        {R"(["::ffff:198.51.100.0/126"])", true, false},
        {R"(["fd00:db8::/64"])", false, true},
        {R"(["fd00:db8::2","198.51.100.2/32"])", true, true},
        {R"(["0.0.0.0/0"])", true, true},
        {R"(["::/0"])", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clients);
        const TempDir dir;
        dir.write("users.htpasswd", "alice:$apr1$x$y\n");
        const auto service = startWith(dir, c.clients);
        ASSERT_TRUE(service->running()) << service->stderrText();
        const int port = service->port();
        const auto listing = std::make_pair(200, std::string("[{\"username\":\"alice\"}]\n"));
        const auto refused = std::make_pair(403, kRefusal);
        EXPECT_EQ(fetch(*pair, kV4, port, "GET", "/api/users"), c.v4 ? listing : refused);
        EXPECT_EQ(fetch(*pair, kV6, port, "GET", "/api/users"), c.v6 ? listing : refused);
        // A let-in client meets the other checks as a local one does.
        if (c.v4) EXPECT_EQ(fetch(*pair, kV4, port, "GET", "/api//users").first, 301);
        EXPECT_EQ(request(port, "GET", "/api/users").status, 200);
    }
}

}  // namespace
}  // namespace quorvane::testing
