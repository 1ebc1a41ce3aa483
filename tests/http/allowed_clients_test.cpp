// Black-box: clients from outside the machine. The service runs in a network
// namespace of the test's own, joined by a veth pair to a second one that
// the client (curl) runs in; the addresses exist only inside those two
// namespaces, so nothing here reaches any other host. Needs root (and the ip
// and curl commands); skipped with the reason elsewhere.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/service.hpp"

namespace quorvane::testing {
namespace {

const std::string kRefusal = "허용되지 않은 클라이언트 주소입니다. config.json의 allowedClients에 추가하세요.\n";

// The shell command's exit status and standard output.
std::pair<int, std::string> shell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, output};
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Two namespaces joined by a veth pair: the server's side holds 10.77.0.1/30
// and fd00:77::1/64, the client's 10.77.0.2/30 and fd00:77::2/64. While it
// lives, the test's own thread is inside the server's namespace, so the
// service it starts listens there and loopback means that namespace's
// loopback. Everything it made is removed on destruction, whatever failed.
class NamespacePair {
public:
    // Empty, with why in `reason`, where namespaces cannot be made here.
    static std::unique_ptr<NamespacePair> make(std::string& reason) {
        if (::geteuid() != 0) {
            reason = "network namespaces need root";
            return nullptr;
        }
        if (shell("command -v ip >/dev/null && command -v curl >/dev/null").first != 0) {
            reason = "needs the ip and curl commands";
            return nullptr;
        }
        std::unique_ptr<NamespacePair> pair(new NamespacePair);
        // Unique to this run: the pid and a count, short enough for a link name.
        static int made = 0;
        const std::string tag = "qv" + std::to_string(::getpid()) + "x" + std::to_string(made++);
        pair->server_ = tag + "s";
        pair->client_ = tag + "c";
        const std::string s = pair->server_, c = pair->client_;
        const std::vector<std::string> steps = {
            "ip netns add " + s,
            "ip netns add " + c,
            // Made inside the namespaces at once, never in the machine's own.
            "ip link add " + tag + "a netns " + s + " type veth peer name " + tag + "b netns " + c,
            "ip -n " + s + " addr add 10.77.0.1/30 dev " + tag + "a",
            "ip -n " + c + " addr add 10.77.0.2/30 dev " + tag + "b",
            "ip -n " + s + " -6 addr add fd00:77::1/64 dev " + tag + "a nodad",
            "ip -n " + c + " -6 addr add fd00:77::2/64 dev " + tag + "b nodad",
            "ip -n " + s + " link set lo up",
            "ip -n " + c + " link set lo up",
            "ip -n " + s + " link set " + tag + "a up",
            "ip -n " + c + " link set " + tag + "b up",
        };
        for (const std::string& step : steps) {
            if (shell(step + " 2>&1").first != 0) {
                reason = "cannot set up network namespaces: " + step;
                return nullptr;  // the destructor removes what was made
            }
        }
        pair->home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int inside = ::open(("/run/netns/" + s).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = pair->home_ >= 0 && inside >= 0 && ::setns(inside, CLONE_NEWNET) == 0;
        if (inside >= 0) ::close(inside);
        if (!entered) {
            reason = "cannot enter the server's namespace";
            return nullptr;
        }
        pair->entered_ = true;
        return pair;
    }

    ~NamespacePair() {
        if (entered_) EXPECT_EQ(::setns(home_, CLONE_NEWNET), 0) << "cannot return to the test's own namespace";
        if (home_ >= 0) ::close(home_);
        // Deleting a namespace deletes the veth end in it, and with it the peer.
        for (const std::string& name : {client_, server_}) {
            if (!name.empty()) shell("ip netns del " + name + " 2>/dev/null");
        }
    }

    // One request from the client's namespace: the status, then the body.
    std::pair<int, std::string> fetch(const std::string& host, int port, const std::string& method,
                                      const std::string& path, const std::string& body = {}) const {
        std::string command = "ip netns exec " + client_ + " curl -sS --max-time 10 -g -X " + method +
                              " -w '\\n%{http_code}' ";
        if (method == "HEAD") command += "-I ";
        if (!body.empty()) command += "-H 'Content-Type: application/json' --data-raw '" + body + "' ";
        command += "'http://" + host + ":" + std::to_string(port) + path + "'";
        const auto [status, output] = shell(command);
        const std::size_t last = output.rfind('\n');
        if (status != 0 || last == std::string::npos) return {-1, output};
        return {std::stoi(output.substr(last + 1)), output.substr(0, last)};
    }

private:
    NamespacePair() = default;
    std::string server_, client_;
    int home_ = -1;
    bool entered_ = false;
};

#define QUORVANE_NAMESPACES_OR_SKIP(pair)                          \
    std::string reason;                                            \
    const auto pair = NamespacePair::make(reason);                 \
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

const std::string kV4 = "10.77.0.1";
const std::string kV6 = "[fd00:77::1]";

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
            EXPECT_EQ(pair->fetch(host, port, r.method, r.path, r.body), std::make_pair(403, kRefusal));
        }
        EXPECT_EQ(pair->fetch(host, port, "HEAD", "/api/users").first, 403);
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
        {R"(["10.77.0.0/30"])", true, false},
        {R"(["10.77.0.2"])", true, false},
        {R"(["10.77.0.1"])", false, false},
        {R"(["::ffff:10.77.0.0/126"])", true, false},
        {R"(["fd00:77::/64"])", false, true},
        {R"(["fd00:77::2","10.77.0.2/32"])", true, true},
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
        EXPECT_EQ(pair->fetch(kV4, port, "GET", "/api/users"), c.v4 ? listing : refused);
        EXPECT_EQ(pair->fetch(kV6, port, "GET", "/api/users"), c.v6 ? listing : refused);
        // A let-in client meets the other checks as a local one does.
        if (c.v4) EXPECT_EQ(pair->fetch(kV4, port, "GET", "/api//users").first, 301);
        EXPECT_EQ(request(port, "GET", "/api/users").status, 200);
    }
}

}  // namespace
}  // namespace quorvane::testing
