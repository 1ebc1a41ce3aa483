// How the service behaves when the tool or a client misbehaves: a tool that
// never ends, one killed by a signal, requests queued behind a blocked tool,
// a client that never reads a large listing, and one that leaves mid-add.

#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stress/stress_support.hpp"
#include "users/users_service.hpp"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

class Faults : public UsersService {
protected:
    void SetUp() override {
        QUORVANE_SKIP_ON_WINDOWS("the faulty tools are POSIX shell scripts, some ended by signals");
    }
    // Waits until the tool has written its PID to `file`; a bound, not a measurement.
    pid_t waitForPid(const std::string& file, std::chrono::seconds bound = 20s) const {
        for (auto deadline = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < deadline;) {
            const std::string text = dir.read(file);
            if (text.ends_with('\n')) return static_cast<pid_t>(std::stol(text));
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }

    // Waits until the service has read everything sent on `connection`: its
    // end of the connection (local port the service's, remote port the
    // client's) holds no unread bytes, as the kernel's tables say. False
    // after the bound.
    bool readByService(const Connection& connection, std::chrono::seconds bound = 20s) const {
        sockaddr_storage client{};
        socklen_t length = sizeof client;
        if (::getsockname(connection.fd(), reinterpret_cast<sockaddr*>(&client), &length) != 0) return false;
        const int clientPort = ntohs(client.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(client).sin6_port
                                                                  : reinterpret_cast<sockaddr_in&>(client).sin_port);
        const auto portOf = [](const std::string& address) {
            return std::stoi(address.substr(address.rfind(':') + 1), nullptr, 16);
        };
        for (auto deadline = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < deadline;) {
            for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
                std::ifstream in(table);
                std::string line;
                std::getline(in, line);  // column names
                while (std::getline(in, line)) {
                    // sl local_address rem_address st tx_queue:rx_queue ...
                    std::istringstream fields(line);
                    std::string slot, local, remote, state, queues;
                    if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
                    if (portOf(local) != service->port() || portOf(remote) != clientPort) continue;
                    if (std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) == 0) return true;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Sends a whole request on a fresh connection without reading the reply.
    std::unique_ptr<Connection> sendAdd(std::string_view name) {
        auto connection = std::make_unique<Connection>(service->port());
        const std::string body = R"({"username":")" + std::string(name) + R"(","password":"pw"})";
        connection->send("POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
        return connection;
    }
};

// While a run never ends, only requests that need the lock wait: the page,
// the 405 and 400 answers keep coming from many clients at once.
TEST_F(Faults, NeverEndingToolHoldsOnlyItsRequestAndTheLock) {
    startWithTool("#!/bin/sh\necho $$ > tool.pid\nexec /bin/sleep 600\n");
    auto adding = sendAdd("alice");
    const pid_t tool = waitForPid("tool.pid");
    ASSERT_GT(tool, 0);

    Connection listing(service->port());
    ASSERT_TRUE(listing.send("GET /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));

    struct Quick {
        const char* method;
        const char* target;
        const char* body;
        int status;
    };
    const Quick quick[] = {
        {"GET", "/", "", 200},
        {"PUT", "/api/users", "{}", 405},
        {"GET", "/api/users/alice", "", 405},
        {"POST", "/api/users", "not json", 400},
        {"POST", "/api/users", R"({"username":"a b","password":"p"})", 400},
        {"DELETE", "/api/users/", "", 400},
        {"GET", "/missing", "", 404},
    };
    constexpr int kThreads = 8, kRounds = 30;
    std::atomic<int> answered = 0, wrong = 0;
    {
        std::vector<std::jthread> clients;
        for (int t = 0; t < kThreads; ++t)
            clients.emplace_back([&] {
                for (int round = 0; round < kRounds; ++round)
                    for (const auto& q : quick) {
                        const HttpReply reply = request(service->port(), q.method, q.target, q.body);
                        (reply.status == q.status ? answered : wrong)++;
                    }
            });
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), kThreads * kRounds * static_cast<int>(std::size(quick)));

    // The run and the listing behind it are still waiting.
    EXPECT_FALSE(listing.closedByPeer(100ms));
    ASSERT_EQ(::kill(tool, SIGKILL), 0);
    const HttpReply added = adding->read();
    EXPECT_EQ(added.status, 500);
    EXPECT_EQ(added.body, "사용자 추가 실패: \n");
    EXPECT_TRUE(service->waitForStderr("Error executing htpasswd -i: signal: killed, Output: ", 20s))
        << service->stderrText();
    // closedByPeer above discarded nothing: the listing had not been answered.
    const HttpReply listed = listing.read();
    EXPECT_EQ(listed.status, 200) << service->stderrText();
}

struct SignalCase {
    const char* signal;
    const char* logged;  // the failure text after "signal: "
};

// Signals a tool cannot have been told to ignore by whoever started the
// tests (SIGINT and SIGQUIT are ignored in background jobs).
TEST_F(Faults, ToolKilledBySignalIs500AndTheLogNamesTheSignal) {
    const SignalCase cases[] = {
        {"TERM", "terminated"},
        {"KILL", "killed"},
        {"ABRT", "aborted"},
        {"SEGV", "segmentation fault"},
    };
    // PATH holds only the tool's folder: the script uses built-ins and full paths.
    writeTool("bin/htpasswd", "#!/bin/sh\necho going down\nread sig < signal\nkill -$sig $$\n/bin/sleep 5\n");
    start(ServiceOptions{.pathEnv = (dir.path() / "bin").string()});
    for (const auto& c : cases) {
        dir.write("signal", c.signal);
        const HttpReply added = addUser("alice", "pw");
        EXPECT_EQ(added.status, 500) << c.signal;
        EXPECT_EQ(added.body, "사용자 추가 실패: going down\n") << c.signal;
        EXPECT_EQ(logCount(std::string("Error executing htpasswd -i: signal: ") + c.logged), 1u)
            << c.signal << "\n" << service->stderrText();

        const HttpReply removed = remove("alice");
        EXPECT_EQ(removed.status, 500) << c.signal;
        EXPECT_EQ(logCount(std::string("Error executing htpasswd -D: signal: ") + c.logged), 1u)
            << c.signal << "\n" << service->stderrText();
    }
    EXPECT_TRUE(service->running());
}

// Requests that queue behind a blocked run get the lock in the order they
// arrived. The lock's own fairness is unit-tested; this is the same promise
// seen from outside, through real connections.
TEST_F(Faults, RequestsQueuedBehindABlockedToolRunInArrivalOrder) {
    startWithTool(
        "#!/bin/sh\n"
        "echo \"$3\" >> order\n"
        "if [ \"$3\" = first ]; then echo $$ > tool.pid; while [ ! -e release ]; do /bin/sleep 0.05; done; fi\n"
        "exit 0\n");
    auto first = sendAdd("first");
    ASSERT_GT(waitForPid("tool.pid"), 0);

    constexpr int kQueued = 8;
    std::vector<std::unique_ptr<Connection>> queued;
    std::string expected = "first\n";
    for (int i = 0; i < kQueued; ++i) {
        const std::string name = "queued" + std::to_string(i);
        queued.push_back(sendAdd(name));
        expected += name + "\n";
        // Each request is read before the next one is sent, and then has
        // time to go on to the lock (no more waiting lies on that way); the
        // order is what is checked, not the time.
        ASSERT_TRUE(readByService(*queued.back())) << name << " was never read";
        std::this_thread::sleep_for(200ms);
    }
    dir.write("release", "");
    EXPECT_EQ(first->read().status, 201);
    for (auto& connection : queued) EXPECT_EQ(connection->read().status, 201);
    EXPECT_EQ(dir.read("order"), expected);
}

// A client that asks for a large listing and never reads it must not hold
// the lock: the reply is composed in memory and the lock released before it
// is written. About 9 MB of reply is far more than the socket buffers on
// both sides hold (Linux's defaults grow to 4 MB for sending and start at
// 128 KiB for receiving), so the service's write is left waiting.
TEST_F(Faults, UnreadLargeListingDoesNotStopAnAdd) {
    constexpr int kEntries = 200'000;
    std::string file;
    file.reserve(kEntries * 72);
    for (int i = 0; i < kEntries; ++i)
        file += "user-with-a-longer-name-" + std::to_string(1000000 + i) + ":$apr1$abcdefgh$abcdefghijklmnopqrstuv\n";
    dir.write("users.htpasswd", file);
    start();

    Connection reader(service->port());
    ASSERT_TRUE(reader.send("GET /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // The listing has reached its write once the first of its bytes arrive.
    int arrived = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         arrived == 0 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms))
        ASSERT_EQ(::ioctl(reader.fd(), FIONREAD, &arrived), 0);
    ASSERT_GT(arrived, 0) << "the listing never began to arrive";

    // Bounded: the read gives up after 30 s, far beyond what an add takes.
    Connection adder(service->port());
    const std::string body = R"({"username":"late","password":"pw"})";
    ASSERT_TRUE(adder.send("POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body));
    const HttpReply added = adder.read(false, 30s);
    EXPECT_EQ(added.status, 201) << service->stderrText();
    EXPECT_NE(dir.read("users.htpasswd").find("\nlate:"), std::string::npos);

    // The reader still gets its whole, earlier listing once it reads.
    const HttpReply listed = reader.read(false, 60s);
    ASSERT_EQ(listed.status, 200);
    const auto names = listedNames(listed.body);
    ASSERT_TRUE(names.has_value()) << listed.body.size() << " bytes, chunked " << listed.chunked << ", length "
                                   << listed.header("Content-Length").value_or("none") << ", ends with "
                                   << listed.body.substr(listed.body.size() - std::min<std::size_t>(listed.body.size(), 80));
    EXPECT_EQ(names->size(), static_cast<std::size_t>(kEntries));
}

enum class Leaving { close, reset, halfClose };

struct LeavingCase {
    const char* label;
    Leaving how;
};

// A run is not tied to its connection: a client that goes away while the
// tool runs still gets its change made, and the service carries on.
TEST_F(Faults, ClientLeavingMidAddStillGetsTheChange) {
    const std::string htpasswd = "/usr/bin/htpasswd";
    if (::access(htpasswd.c_str(), X_OK) != 0) GTEST_SKIP() << "htpasswd (apache2-utils) is not installed";
    // The stand-in marks its start and waits (a minute at most) until the
    // client has left, then runs the real tool: the client leaves while
    // the run is under way, however slow the machine.
    writeTool("bin/htpasswd",
              "#!/bin/sh\n: > \"started-$3\"\nn=0\n"
              "while [ ! -e \"left-$3\" ] && [ $n -lt 6000 ]; do sleep 0.01; n=$((n+1)); done\n"
              "exec " + htpasswd + " \"$@\"\n");
    dir.write("users.htpasswd", "");
    start(ServiceOptions{.pathEnv = (dir.path() / "bin").string() + ":/bin:/usr/bin"});

    const LeavingCase cases[] = {
        {"close", Leaving::close},
        {"reset", Leaving::reset},
        {"half-close", Leaving::halfClose},
    };
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const std::string name = "gone" + std::to_string(i);
        {
            auto connection = sendAdd(name);
            bool started = false;
            for (auto deadline = std::chrono::steady_clock::now() + 20s;
                 !started && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms))
                started = std::filesystem::exists(dir.path() / ("started-" + name));
            ASSERT_TRUE(started) << cases[i].label << ": the tool never started";
            switch (cases[i].how) {
                case Leaving::close:
                    break;  // closed by the destructor
                case Leaving::reset: {
                    linger abort{1, 0};
                    ::setsockopt(connection->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                    break;
                }
                case Leaving::halfClose:
                    connection->shutdownSend();
                    break;
            }
        }
        dir.write("left-" + name, "");
        bool listed = false;
        for (auto deadline = std::chrono::steady_clock::now() + 20s; !listed && std::chrono::steady_clock::now() < deadline;) {
            listed = dir.read("users.htpasswd").find(name + ":") != std::string::npos;
            if (!listed) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(listed) << cases[i].label;
        EXPECT_TRUE(service->running()) << cases[i].label;
    }
    const HttpReply listing = list();
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.body, R"([{"username":"gone0"},{"username":"gone1"},{"username":"gone2"}])" "\n");
}

}  // namespace
}  // namespace quorvane::testing
