// What the service writes is read by a real web server: Debian's nginx,
// started here with a configuration of its own on a loopback port, checks
// basic authentication against the password file for a user added under
// each passwordHash value, and refuses a user once removed. Linux only:
// nginx built for Windows reads neither bcrypt nor the SHA-2 crypts.

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "users_service.hpp"

extern char** environ;

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* nginxProgram = "/usr/sbin/nginx";

std::string base64(std::string_view text) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, text.size() - i);
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 3; ++k)
            word = word << 8 | (k < n ? static_cast<unsigned char>(text[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(word >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

bool accepts(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

// nginx as one process (no master, no daemon) with its prefix, configuration,
// pid file, logs and temporary folders in `prefix`, serving `root` on a
// loopback port with basic authentication against `users`. Stopped by the
// PID it was started with.
class Nginx {
public:
    Nginx(const std::filesystem::path& prefix, const std::filesystem::path& root, const std::filesystem::path& users)
        : prefix_(prefix) {
        std::filesystem::create_directories(prefix / "logs");
        for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
            port_ = freePort();
            writeConfig(root, users);
            start();
        }
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    std::string errorLog() const {
        std::ifstream in(prefix_ / "logs/error.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void writeConfig(const std::filesystem::path& root, const std::filesystem::path& users) {
        const std::string p = prefix_.string();
        std::ofstream conf(prefix_ / "nginx.conf");
        // As root nginx would hand the work to "nobody", who cannot read the
        // test's private folder.
        if (::geteuid() == 0) conf << "user root;\n";
        conf << "daemon off;\nmaster_process off;\npid " << p << "/nginx.pid;\nerror_log " << p
             << "/logs/error.log info;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf << "  " << kind << "_temp_path " << p << "/" << kind << ";\n";
        // A file is served from the location, so the access phase (where
        // basic authentication runs) is not skipped as by a "return".
        conf << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root.string()
             << ";\n    location / {\n      auth_basic \"Quorvane test\";\n      auth_basic_user_file "
             << users.string() << ";\n    }\n  }\n}\n";
    }

    void start() {
        std::vector<std::string> arguments{nginxProgram, "-p", prefix_.string() + "/", "-e",
                                           (prefix_ / "logs/error.log").string(), "-c",
                                           (prefix_ / "nginx.conf").string()};
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, nginxProgram, nullptr, nullptr, argv.data(), environ) != 0) return;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return;  // it ended: the port was taken, say
            if (accepts(port_)) {
                pid_ = pid;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    std::filesystem::path prefix_;
    int port_ = 0;
    pid_t pid_ = -1;
};

class WebServerLogin : public UsersService {
protected:
    // The service with the password file and `keys` in its config.json, and
    // Debian's htpasswd on its PATH.
    void startWith(const std::string& keys) {
        if (service) service.reset();
        start(ServiceOptions{.configJson = R"({"htpasswdPath":"users.htpasswd","port":)" + std::string(quorvane::testing::kPortSlot) + keys + "}"});
    }
    HttpReply login(const Nginx& nginx, const std::string& user, const std::string& password) {
        return request(nginx.port(), "GET", "/secret.txt", {},
                       {{"Authorization", "Basic " + base64(user + ":" + password)}});
    }
};

TEST_F(WebServerLogin, NginxAcceptsEveryHashAndRefusesARemovedUser) {
    QUORVANE_SKIP_ON_WINDOWS("nginx for Windows reads only its own MD5 and {SHA}");
    ASSERT_TRUE(std::filesystem::exists(nginxProgram)) << "Debian's nginx is needed (apt-get install nginx-light)";
    dir.write("www/secret.txt", "behind basic authentication\n");
    dir.write("users.htpasswd", "");  // htpasswd -i creates no file

    const struct {
        std::string user;
        std::string keys;
        std::string prefix;  // of the hash htpasswd wrote
    } cases[] = {
        {"md5user", "", "$apr1$"},
        {"bcryptuser", R"(,"passwordHash":"bcrypt","hashCost":4)", "$2y$04$"},
        {"bcryptdefault", R"(,"passwordHash":"bcrypt")", "$2y$"},
        {"sha256user", R"(,"passwordHash":"sha256","hashCost":1000)", "$5$rounds=1000$"},
        {"sha512user", R"(,"passwordHash":"sha512")", "$6$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        startWith(c.keys);
        ASSERT_EQ(addUser(c.user, "pw of " + c.user).status, 201) << service->stderrText();
        const std::string file = dir.read("users.htpasswd");
        EXPECT_NE(file.find(c.user + ":" + c.prefix), std::string::npos) << file;
    }

    const Nginx nginx(dir.path() / "nginx", dir.path() / "www", dir.path() / "users.htpasswd");
    ASSERT_TRUE(nginx.running()) << nginx.errorLog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const HttpReply accepted = login(nginx, c.user, "pw of " + c.user);
        EXPECT_EQ(accepted.status, 200) << nginx.errorLog();
        EXPECT_EQ(accepted.body, "behind basic authentication\n");
        EXPECT_EQ(login(nginx, c.user, "wrong").status, 401);
    }
    EXPECT_EQ(request(nginx.port(), "GET", "/secret.txt").status, 401);

    ASSERT_EQ(remove("bcryptuser").status, 200) << service->stderrText();
    EXPECT_EQ(login(nginx, "bcryptuser", "pw of bcryptuser").status, 401);
    EXPECT_EQ(login(nginx, "sha512user", "pw of sha512user").status, 200);
}

}  // namespace
}  // namespace quorvane::testing
