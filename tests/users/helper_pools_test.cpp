// The handlers' own pools (users/helper_threads.hpp, users/password_file_change_worker.hpp)
// against the real service: started with the server's other threads, before
// any request needs them, and still serving changes and the health view.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/system.hpp"
#include "users_service.hpp"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

// The service's serving threads, one per usable processor as for this
// program (it inherits the processors), and beside them the three helper
// threads and the file worker.
constexpr long kPoolThreads = 4;

// The "Threads:" line of /proc/PID/status, or -1 when it cannot be read.
long threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

class HelperPools : public UsersService {};

TEST_F(HelperPools, StartWithTheWorkerThreadsAndServeAChangeAndTheHealthView) {
    QUORVANE_SKIP_ON_WINDOWS("counts the service's threads in /proc");
    dir.write("users.htpasswd", "alice:$apr1$18ioVF5L$Zs31NCn5hKj8ADy6xxANh/\n");
    start();
    const long expected = static_cast<long>(platform::usableProcessors()) + kPoolThreads;
    // No request has been made: only the start-up can have made the pools.
    // The wait is generous; what is judged is that they come, not when.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    long threads = threadsOf(service->pid());
    while (threads < expected && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(10ms);
        threads = threadsOf(service->pid());
    }
    EXPECT_GE(threads, expected) << "usable processors: " << platform::usableProcessors();

    EXPECT_EQ(addUser("bob", "secret").status, 201);
    const HttpReply health = request(service->port(), "GET", "/api/password-file");
    EXPECT_EQ(health.status, 200);
    EXPECT_NE(health.body.find(R"("entries":2)"), std::string::npos) << health.body;
}

}  // namespace
}  // namespace quorvane::testing
