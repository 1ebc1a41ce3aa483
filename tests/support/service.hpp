// Black-box test support: a temporary working folder, the real service binary
// started in it, and a minimal HTTP/1.1 client over loopback. For test
// programs only; each object is used from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorvane::testing {

// A TCP port, outside the kernel's range for connections' local ports, that
// the service could have bound a moment ago; 0 when none is free.
int freePort();

// True when the service under test is the Windows build, quorvane.exe
// started under wine (the test program's environment holds
// QUORVANE_SERVICE_PLATFORM=windows; see the windows-service test preset).
// Cases that cannot hold there skip with QUORVANE_SKIP_ON_WINDOWS; this is
// the one place a test asks which platform it judges.
bool judgingWindowsBuild();
#define QUORVANE_SKIP_ON_WINDOWS(reason) \
    if (::quorvane::testing::judgingWindowsBuild()) GTEST_SKIP() << "not on Windows: " << (reason)
// For cases of the Windows build's own rules.
#define QUORVANE_SKIP_UNLESS_WINDOWS() \
    if (!::quorvane::testing::judgingWindowsBuild()) GTEST_SKIP() << "the Windows build's own rule"

// The Windows form of a Linux path under wine, which maps drive Z: to "/":
// "/tmp/a b" gives "Z:\tmp\a b".
std::string windowsPath(const std::filesystem::path& linuxPath);

// The folder of the Windows test programs (htpasswd/htpasswd.exe,
// record-args.exe, crash.exe, quorvane-launcher.exe), as a Linux path.
std::filesystem::path windowsTools();

// Starts Windows test program `program` (in windowsTools()) under wine with
// `arguments`; its process, or -1 when it could not be started.
pid_t startWindowsTool(const std::string& program, std::vector<std::string> arguments);
// Waits for a process from startWindowsTool: its exit status, -1 when it
// did not exit normally.
int waitForWindowsTool(pid_t pid);
// Both: the program's exit status, -1 when it could not be run.
int runWindowsTool(const std::string& program, std::vector<std::string> arguments);

// Stands for the port in ServiceOptions::configJson: Service::start writes a
// free port of its own choosing in its place (Service::port tells which), and
// may start the service again on another port (see there).
inline constexpr std::string_view kPortSlot = "@PORT@";

struct ServiceOptions {
    // Written as config.json when set, with kPortSlot replaced; otherwise the
    // default config {"htpasswdPath":"users.htpasswd","port":kPortSlot} is
    // written.
    std::optional<std::string> configJson;
    // Replaces PATH in the service's environment. For the Windows build each
    // ':'-separated Linux path is given in its Windows form, joined by ';'.
    // Without it the Windows build gets the htpasswd stand-in's folder and
    // the system folders as its PATH, and ".COM;.EXE;.BAT;.CMD" as PATHEXT.
    std::optional<std::string> pathEnv;
    // Windows build only: further changes to the service's environment,
    // applied last: "NAME=VALUE" sets (PATH and PATHEXT too), "-NAME" removes.
    std::vector<std::string> windowsEnvironment;
    // Writes a small placeholder index.html when the folder has none.
    bool writeIndex = true;
    // False: neither config.json nor index.html is written, and the folder
    // stays as the test left it (without config.json, when fresh).
    bool writeConfig = true;
    // The program's arguments after its name.
    std::vector<std::string> arguments;
    // The port to wait for when configJson is given without kPortSlot (0: do
    // not wait for a port, only for the process to start or exit).
    int port = 0;
    // Starts the service as the leader of a process group of its own (its
    // id is the service's pid), as a shell or systemd starts a program, so
    // that a test can signal the whole group.
    bool ownProcessGroup = false;
    // Linux build only: the service runs with both its limits on open files
    // (RLIMIT_NOFILE) set to this, so that it cannot lift them.
    std::optional<unsigned> openFilesLimit;
    // Windows build only: the service shares a console with its launcher, in
    // a process group of its own, so that sendConsoleEvent can reach it.
    bool windowsConsole = false;
};

class Service {
public:
    // Starts the binary with `dir` as its working directory and its standard
    // output and standard error captured. Returns once the process itself
    // listens on the port, or has exited (or after 30 s; 60 s under wine).
    // A port the fixture picks (kPortSlot) was free a moment before the
    // start, but another program can take it before the service binds it;
    // when the service then ends with its listen failure for that port, the
    // start is made again on another port, up to kStartAttempts times in all.
    // So is a start of the Windows build that wine failed to make (the
    // launcher's "CreateProcessW failed"), on any port.
    static std::unique_ptr<Service> start(const TempDir& dir, ServiceOptions options = {});
    static constexpr int kStartAttempts = 5;
    // SIGKILL and reap, when still running; the Windows build's launcher is
    // told to end the service (and its tools) first.
    ~Service();

    int port() const { return port_; }
    // The service's process (for the Windows build: the launcher's, which
    // runs it under wine).
    pid_t pid() const { return pid_; }
    bool running();
    // The exit status (or 128 + signal), or -1 when it is still running after
    // timeout. For the Windows build: the low 8 bits of the exit code.
    int waitForExit(std::chrono::milliseconds timeout);
    // Everything the service has written to standard error so far.
    std::string stderrText() const;
    // Everything the service has written to standard output so far.
    std::string stdoutText() const;
    // Waits until standard error holds `text` (true) or the timeout passes.
    bool waitForStderr(std::string_view text, std::chrono::milliseconds timeout) const;
    // Windows build started with windowsConsole: has the launcher send the
    // service a console event, "ctrl-c" or "ctrl-break". False when the
    // launcher cannot be told.
    bool sendConsoleEvent(std::string_view event);

private:
    Service() = default;
    static std::unique_ptr<Service> launch(const TempDir& dir, const std::string& configJson, int port,
                                           const ServiceOptions& options);
    pid_t pid_ = -1;
    int port_ = 0;
    int exitStatus_ = -1;
    int lifeline_ = -1;  // Windows build: the launcher ends the service when this closes
    std::filesystem::path stderrPath_;
    std::filesystem::path stdoutPath_;
};

struct HttpReply {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;  // de-chunked
    bool chunked = false;
    bool closed = false;  // the peer closed the connection before a whole reply (status 0)

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    std::size_t headerCount(std::string_view name) const;
};

// One TCP connection to 127.0.0.1:port, or to another IPv4 address.
class Connection {
public:
    explicit Connection(int port);
    // Made in the network namespace of the calling thread.
    Connection(const std::string& ipv4, int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends all bytes; false when the peer is gone.
    bool send(std::string_view bytes);
    // Reads one response. A reply with status 0 and closed=true means the
    // connection ended first. Interim 1xx replies are returned like others.
    HttpReply read(bool headRequest = false, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Everything until the peer closes or the timeout passes (buffered bytes first).
    std::string readRaw(std::chrono::milliseconds timeout);
    // True when the peer closes (EOF or reset) within the timeout; buffered
    // and newly read bytes are discarded.
    bool closedByPeer(std::chrono::milliseconds timeout);
    // Shuts down the sending side.
    void shutdownSend();
    int fd() const { return fd_; }

private:
    // Reads more into buffer_: the byte count, 0 on EOF or a reset, -1 on timeout.
    long receive(std::chrono::steady_clock::time_point deadline);
    // Reads more into buffer_; false on EOF, error or timeout.
    bool fill(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::string buffer_;
};

// One request on a fresh connection, with Host, Content-Length (when there is
// a body) and "Connection: close" added unless given in headers.
HttpReply request(int port, std::string method, std::string target, std::string body = {},
                  std::vector<std::pair<std::string, std::string>> headers = {});

// The path of the built service binary.
std::string serviceBinary();

}  // namespace quorvane::testing
