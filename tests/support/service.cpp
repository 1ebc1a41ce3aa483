#include "support/service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace quorvane::testing {

namespace fs = std::filesystem;

namespace {

// The whole file, or an empty string when it cannot be read.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace

namespace {

// The lowest port the kernel hands out as a connection's local port.
int ephemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    if (!(range >> low)) low = 32768;
    return low;
}

// True when a dual-stack wildcard bind of `port`, as the service makes it,
// succeeds right now. No SO_REUSEADDR, so lingering connections count too.
bool bindable(int port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopbackAddress(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool ok = ::bind(v4, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(v4);
        return ok;
    }
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Claims `port` among the test programs of this machine: an exclusive
// flock on a file named after it in one shared folder, which this program
// holds until it ends (the kernel lets it go however the program ends, so no
// claim outlives it; the empty files stay, one per port ever claimed, since
// removing one could part two programs' claims of it). Returns the claim's
// descriptor, kNoClaim when no claim can be made here (the walk's spread
// alone then keeps programs apart), or kClaimedElsewhere. Without claims,
// two programs side by side can both find a port bindable before either
// service listens on it: one service then fails to listen and starts again
// elsewhere, but under wine, where every listener of a prefix is held by its
// wineserver, the other program may first take its neighbour's listener for
// its own service's.
constexpr int kNoClaim = -1;
constexpr int kClaimedElsewhere = -2;
int claimPort(int port) {
    const fs::path folder = fs::temp_directory_path() / "quorvane-test-ports";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit, ignored);
    const std::string file = (folder / std::to_string(port)).string();
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return kNoClaim;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return kClaimedElsewhere;
    }
    return fd;
}

}  // namespace

// Ports come from below the kernel's ephemeral range. A port the kernel may
// hand out as some connection's local port could be taken by any client in
// the meantime, and a readiness probe to it could even connect to itself
// (TCP simultaneous open) before the service listens. The walk starts at a
// random point and moves on with every call, so one program never gets the
// same port twice; a port is claimed (claimPort) before it is tried, so two
// programs running side by side never get the same one either.
int freePort() {
    static std::mutex mutex;
    static int next = -1;
    const int high = ephemeralLow() - 1;
    const int low = std::max(1024, high - 12000);
    std::lock_guard lock(mutex);
    if (next < 0) next = low + static_cast<int>(std::random_device{}() % static_cast<unsigned>(high - low + 1));
    for (int tried = 0; tried <= high - low; ++tried) {
        const int port = next;
        next = port >= high ? low : port + 1;
        const int claim = claimPort(port);
        if (claim == kClaimedElsewhere) continue;
        if (bindable(port)) return port;  // the claim stays held, on purpose
        if (claim >= 0) ::close(claim);
    }
    return 0;
}

bool judgingWindowsBuild() {
    static const bool windows = [] {
        const char* platform = std::getenv("QUORVANE_SERVICE_PLATFORM");
        return platform && std::string_view(platform) == "windows";
    }();
    return windows;
}

std::string windowsPath(const fs::path& linuxPath) {
    std::string path = "Z:" + fs::absolute(linuxPath).lexically_normal().string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

fs::path windowsTools() {
    const char* tools = std::getenv("QUORVANE_WINDOWS_TOOLS");
    return tools ? fs::path(tools) : fs::path();
}

pid_t startWindowsTool(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"wine", (windowsTools() / program).string()});
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "wine", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int waitForWindowsTool(pid_t pid) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runWindowsTool(const std::string& program, std::vector<std::string> arguments) {
    return waitForWindowsTool(startWindowsTool(program, std::move(arguments)));
}

std::string serviceBinary() {
    if (const char* override = std::getenv("QUORVANE_BINARY")) return override;
    return QUORVANE_BINARY;
}

namespace {

// True when process `pid` holds one of the sockets `inodes` ("socket:[inode]").
bool holdsSocket(pid_t pid, const std::set<std::string>& inodes) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const fs::path target = fs::read_symlink(entry.path(), ignored);
        if (inodes.count(target.string()) != 0) return true;
    }
    return false;
}

// The wineserver of the test's wine prefix, which works in a folder named
// after the prefix's device and inode ("server-fe00-5261bc"); -1 when none
// runs.
pid_t prefixWineserver() {
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    const std::string folder = prefix ? prefix : std::string(home ? home : "") + "/.wine";
    struct stat facts {};
    if (::stat(folder.c_str(), &facts) != 0) return -1;
    std::ostringstream name;
    name << "server-" << std::hex << static_cast<unsigned long long>(facts.st_dev) << '-'
         << static_cast<unsigned long long>(facts.st_ino);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string command;
        std::getline(std::ifstream(entry.path() / "comm"), command);
        if (!command.starts_with("wineserver")) continue;
        if (fs::read_symlink(entry.path() / "cwd", ignored).filename() == name.str()) return std::stoi(pid);
    }
    return -1;
}

// True when process `pid` itself holds a listening TCP socket on `port`.
// Asking the kernel's tables, rather than connecting, cannot be fooled by
// another program's listener on the port or by a connection to itself.
// Under wine the sockets of every program of a prefix are made and held by
// that prefix's wineserver, so for the Windows build a listener held there
// counts: another program that took the port is still told apart (the
// other programs of the prefix are the test's own, on ports of their own).
bool listensOn(pid_t pid, int port) {
    std::set<std::string> listening;  // "socket:[inode]"
    for (const char* table : {"/proc/net/tcp6", "/proc/net/tcp"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column names
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) listening.insert("socket:[" + inode + "]");
        }
    }
    if (listening.empty()) return false;
    if (holdsSocket(pid, listening)) return true;
    if (!judgingWindowsBuild()) return false;
    const pid_t server = prefixWineserver();
    return server > 0 && holdsSocket(server, listening);
}

// Where the first report of a sanitizer starts in the service's log, npos
// when there is none. Sanitized builds of the service inherit ASAN_OPTIONS,
// UBSAN_OPTIONS and TSAN_OPTIONS from the test's environment.
std::size_t sanitizerReport(std::string_view log) {
    std::size_t first = std::string_view::npos;
    for (const std::string_view marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                                          "ThreadSanitizer: ", "runtime error: ", "ERROR: UndefinedBehaviorSanitizer"}) {
        const auto at = log.find(marker);
        if (at < first) first = at;
    }
    return first;
}

int decodeWaitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// `config` with every kPortSlot replaced by `port`.
std::string withPort(std::string config, int port) {
    const std::string number = std::to_string(port);
    for (auto at = config.find(kPortSlot); at != std::string::npos; at = config.find(kPortSlot, at + number.size()))
        config.replace(at, kPortSlot.size(), number);
    return config;
}

}  // namespace

std::unique_ptr<Service> Service::start(const TempDir& dir, ServiceOptions options) {
    const std::string config =
        options.configJson.value_or(R"({"htpasswdPath":"users.htpasswd","port":)" + std::string(kPortSlot) + "}");
    const bool picksPort = options.writeConfig && config.find(kPortSlot) != std::string::npos;
    std::unique_ptr<Service> service;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const int port = picksPort ? freePort() : options.port;
        service.reset();
        service = launch(dir, options.writeConfig ? withPort(config, port) : std::string(), port, options);
        if (service->running()) break;
        const std::string log = service->stderrText();
        // The service's fatal line when it cannot open the port, whichever
        // step failed and in the platform's own words.
        const bool portTaken = picksPort && log.find("listen tcp :" + std::to_string(port) + ": ") != std::string::npos;
        // wine, on a busy machine, now and then fails to create the process
        // (error 1359, an internal error), or its own start ends before the
        // program runs, without a word: the service, which writes its
        // start-up lines (or its usage) before anything else, never ran.
        const bool neverRan =
            judgingWindowsBuild() &&
            ((log.empty() && service->stdoutText().empty()) ||
             log.find("quorvane-launcher: CreateProcessW failed") != std::string::npos);
        if (!portTaken && !neverRan) break;
    }
    return service;
}

std::unique_ptr<Service> Service::launch(const TempDir& dir, const std::string& configJson, int port,
                                         const ServiceOptions& options) {
    std::unique_ptr<Service> service(new Service());
    if (options.writeConfig) dir.write("config.json", configJson);
    service->port_ = port;
    if (options.writeConfig && options.writeIndex && !fs::exists(dir.path() / "index.html"))
        dir.write("index.html", "<!doctype html><title>test</title>\n");

    service->stderrPath_ = dir.path() / ".service-stderr.log";
    service->stdoutPath_ = dir.path() / ".service-stdout.log";
    const std::string stderrFile = service->stderrPath_.string();
    const std::string stdoutFile = service->stdoutPath_.string();
    const std::string binary = serviceBinary();
    const std::string workDir = dir.path().string();

    std::vector<std::string> environment;
    const bool windows = judgingWindowsBuild();
    for (char** entry = environ; *entry; ++entry) {
        if (options.pathEnv && !windows && std::string_view(*entry).starts_with("PATH=")) continue;
        environment.emplace_back(*entry);
    }
    if (options.pathEnv && !windows) environment.push_back("PATH=" + *options.pathEnv);
    std::vector<std::string> arguments{binary};
    if (windows) {
        // wine runs the launcher, which starts quorvane.exe with exactly this
        // PATH and PATHEXT (wine alone would put its own PATH first).
        environment.push_back("WINEDEBUG=-all");
        environment.push_back("LC_ALL=C.UTF-8");  // Unix names and arguments as UTF-8
        std::string path = windowsPath(windowsTools() / "htpasswd") + ";C:\\windows\\system32;C:\\windows";
        if (options.pathEnv) {
            path.clear();
            std::istringstream entries(*options.pathEnv);
            for (std::string entry; std::getline(entries, entry, ':');)
                path += (path.empty() ? "" : ";") + (entry.starts_with('/') ? windowsPath(entry) : entry);
        }
        arguments = {"wine", (windowsTools() / "quorvane-launcher.exe").string(), "PATH=" + path,
                     "PATHEXT=.COM;.EXE;.BAT;.CMD"};
        arguments.insert(arguments.end(), options.windowsEnvironment.begin(), options.windowsEnvironment.end());
        if (options.windowsConsole) arguments.push_back("+console");
        arguments.push_back("--");
        arguments.push_back(windowsPath(binary));
    }
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    if (options.openFilesLimit && !windows) {
        // prlimit sets both limits and becomes the service, keeping its pid.
        const std::string both = std::to_string(*options.openFilesLimit);
        arguments.insert(arguments.begin(), {"/usr/bin/prlimit", "--nofile=" + both + ":" + both, "--"});
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The Windows build's launcher reads its standard input until it ends;
    // the write end stays with the test.
    int lifeline[2] = {-1, -1};
    if (windows && ::pipe2(lifeline, O_CLOEXEC) != 0) return service;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    if (windows)
        posix_spawn_file_actions_adddup2(&actions, lifeline[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.ownProcessGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = -1;
    const int rc = windows ? ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data())
                           : ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (windows) {
        ::close(lifeline[0]);
        service->lifeline_ = lifeline[1];
    }
    if (rc != 0) return service;
    service->pid_ = pid;

    // Generous, for a loaded machine; wine needs a few hundred milliseconds
    // more before the program runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(windows ? 60 : 30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!service->running()) break;
        if (service->port_ > 0 && listensOn(service->pid_, service->port_)) break;
        if (service->port_ == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(windows ? 1500 : 200));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return service;
}

Service::~Service() {
    // A sanitizer report from the service fails the test that started it,
    // whatever the test itself saw over the wire.
    if (pid_ > 0) {
        const std::string log = stderrText();
        if (const auto at = sanitizerReport(log); at != std::string::npos)
            ADD_FAILURE() << "the service's standard error holds a sanitizer report:\n" << log.substr(at, 8000);
    }
    if (lifeline_ >= 0) {
        ::close(lifeline_);
        waitForExit(std::chrono::seconds(10));
    }
    if (pid_ > 0 && exitStatus_ < 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool Service::running() {
    if (pid_ <= 0 || exitStatus_ >= 0) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        exitStatus_ = decodeWaitStatus(status);
        return false;
    }
    return true;
}

int Service::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitStatus_;
}

std::string Service::stderrText() const { return readFile(stderrPath_); }

bool Service::sendConsoleEvent(std::string_view event) {
    if (lifeline_ < 0) return false;
    const std::string line = std::string(event) + "\n";
    return ::write(lifeline_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

std::string Service::stdoutText() const { return readFile(stdoutPath_); }

bool Service::waitForStderr(std::string_view text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (stderrText().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace quorvane::testing
