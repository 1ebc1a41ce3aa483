#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/ascii.hpp"
#include "common/result.hpp"
#include "platform/handle.hpp"
#include "platform/system.hpp"

extern char** environ;

namespace quorvane::platform {

namespace asio = boost::asio;
using process_steps::collectOutput;
using asio::experimental::awaitable_operators::operator&&;

// --- Running a program.

namespace {

// Both ends close on exec, so a program started meanwhile by another thread
// never inherits them (an inherited write end would hold our reader's end of
// file back until that program ends). Both are kept above 0..2 so that the
// child's dup2 onto its standard descriptors cannot overwrite one with the
// other when the service itself runs with a standard descriptor closed.
Status makePipe(UniqueHandle& readEnd, UniqueHandle& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return failure("pipe: " + errorText(errno));
    UniqueHandle ends[2] = {UniqueHandle(fds[0]), UniqueHandle(fds[1])};
    for (UniqueHandle& end : ends) {
        if (end.get() > 2) continue;
        const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return failure("pipe: " + errorText(errno));
        end = UniqueHandle(moved);
    }
    readEnd = std::move(ends[0]);
    writeEnd = std::move(ends[1]);
    return success();
}

}  // namespace

Result<process_steps::Child> process_steps::startChild(const std::string& path, const std::vector<std::string>& argv,
                                                       const std::vector<std::string>& environment,
                                                       NativeHandle heldWhileRunning) {
    const std::string startError = "fork/exec " + path + ": ";
    for (const std::string& argument : argv) {
        // The argument vector is C strings; an embedded NUL would cut one short.
        if (argument.find('\0') != std::string::npos) return failure(startError + errorText(EINVAL));
    }

    UniqueHandle inputRead, inputWrite, outputRead, outputWrite;
    if (Status made = makePipe(inputRead, inputWrite); !made) return failure(made);
    if (Status made = makePipe(outputRead, outputWrite); !made) return failure(made);
    // The held descriptor reaches the child as its descriptor 3 through a
    // duplicate above 3 (sharing its open file, and so a lock on it), since
    // a dup2 onto itself would keep its close-on-exec flag.
    UniqueHandle held;
    if (heldWhileRunning != noHandle) {
        const int duplicate = ::fcntl(static_cast<int>(heldWhileRunning), F_DUPFD_CLOEXEC, 4);
        if (duplicate < 0) return failure(startError + errorText(errno));
        held = UniqueHandle(duplicate);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error share one pipe: the kernel keeps the order of
    // their writes, which two pipes read separately would lose.
    posix_spawn_file_actions_adddup2(&actions, inputRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDERR_FILENO);
    // The tool gets its three standard descriptors and nothing else. Close on
    // exec covers only what this code opens; a descriptor the service
    // inherited, or one another thread or library opened without the flag at
    // the moment of the spawn, would otherwise pass to the tool (and a pipe's
    // write end held there would keep a reader from its end of file). The
    // held descriptor, when there is one, is the only other.
    int firstClosed = STDERR_FILENO + 1;
    if (held) posix_spawn_file_actions_adddup2(&actions, static_cast<int>(held.get()), firstClosed++);
    posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);

    // The service ignores SIGPIPE, and an ignored signal stays ignored across
    // exec; the tool gets the ordinary disposition. It runs in a process
    // group of its own: a signal to the service's group (Ctrl+C in a
    // terminal, a kill of the group) reaches only the service, which then
    // lets the tool finish its change instead of cutting it. The stop
    // signals stay blocked in the tool: one sent to the service's group in
    // the moment before the child leaves it would otherwise wait across exec
    // and end the tool in the middle of its change (1 of 30 SIGTERMs to the
    // group during an add did so).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t stopSignals, defaults;
    sigemptyset(&stopSignals);
    for (const int stop : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, stop);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &stopSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    std::vector<std::string> variables;
    std::vector<char*> variableList;
    char** childEnvironment = environ;
    if (!environment.empty()) {
        for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
        variables = environmentWith(std::move(variables), environment, false);
        for (std::string& variable : variables) variableList.push_back(variable.data());
        variableList.push_back(nullptr);
        childEnvironment = variableList.data();
    }

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, arguments.data(), childEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) return failure(startError + errorText(spawnError));

    Child child;
    child.pid = pid;
    // Nobody else in this process reaps children, so the pid cannot have been
    // reused between the spawn and this call.
    child.process = UniqueHandle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    child.input = std::move(inputWrite);
    child.output = std::move(outputRead);
    return child;
}

namespace {

// Hands `fd` to `descriptor` for asynchronous use, non-blocking (set once
// here, so the descriptor's own operations need not set it again). Should the
// reactor refuse it, or the mode not take, the fd is closed and the
// descriptor stays closed: operations on it then fail at once, and the run
// still goes on to the child's exit.
void adopt(asio::posix::stream_descriptor& descriptor, UniqueHandle& fd) {
    boost::system::error_code refused;
    descriptor.assign(fd.get(), refused);
    if (!refused) {
        fd.release();
        descriptor.non_blocking(true, refused);
        if (refused) descriptor.close(refused);
    }
    fd.reset();
}

// Writes as much of `input` as the pipe takes now, without waiting; what was
// written leaves `input`. True when nothing is left to feed: all of it is
// written, or the child no longer reads (EPIPE above all: its exit status
// alone decides then); the pipe is closed then, so the child sees the end of
// its input.
bool feedWhatFits(asio::posix::stream_descriptor& pipe, std::string_view& input) {
    while (!input.empty() && pipe.is_open()) {
        // A child that no longer reads gives EPIPE here, not SIGPIPE: the
        // process ignores that signal (ignoreBrokenPipe).
        const ssize_t written = ::write(pipe.native_handle(), input.data(), input.size());
        const int error = errno;
        if (written >= 0) {
            input.remove_prefix(static_cast<std::size_t>(written));
        } else if (error == EAGAIN || error == EWOULDBLOCK) {
            return false;
        } else if (error != EINTR) {
            break;
        }
    }
    boost::system::error_code ignored;
    pipe.close(ignored);
    return true;
}

// Writes all of `input`, then closes the pipe so the child sees the end of
// its input. Stops early, silently, when the child no longer reads.
asio::awaitable<void> feedInput(asio::posix::stream_descriptor& pipe, std::string_view input) {
    while (!feedWhatFits(pipe, input)) {
        auto [waited] = co_await pipe.async_wait(asio::posix::stream_descriptor::wait_write, kNoThrow);
        if (waited) {
            boost::system::error_code ignored;
            pipe.close(ignored);
            break;
        }
    }
}

std::string signalName(int signal) {
    const char* description = ::sigdescr_np(signal);
    if (description == nullptr) return "signal " + std::to_string(signal);
    return asciiLowered(description);
}

// How an ended child ended: its exit status, and the failure it reports
// (absent for exit status 0).
process_steps::Ending describeExit(int status) {
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == 0) return {code, std::nullopt};
        return {code, "exit status " + std::to_string(code)};
    }
    if (WIFSIGNALED(status)) {
        std::string text = "signal: " + signalName(WTERMSIG(status));
        if (WCOREDUMP(status)) text += " (core dumped)";
        return {std::nullopt, text};
    }
    return {std::nullopt, "wait: unexpected status " + std::to_string(status)};
}

struct Reaped {
    bool ended = false;
    process_steps::Ending how;
};

Reaped reapIfEnded(pid_t pid) {
    while (true) {
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        if (result == pid) return {true, describeExit(status)};
        if (result == 0) return {false, {}};
        if (errno != EINTR) return {true, {std::nullopt, "wait: " + errorText(errno)}};
    }
}

// Suspends until the child has ended, then reaps it.
asio::awaitable<process_steps::Ending> awaitExit(pid_t pid, UniqueHandle exitSignal) {
    // Looked at first: once its output has ended the child has mostly ended
    // too, and then its pidfd need not be handed to the reactor at all.
    if (Reaped reaped = reapIfEnded(pid); reaped.ended) co_return reaped.how;
    const auto executor = co_await asio::this_coro::executor;
    if (exitSignal) {
        // A pidfd turns readable once the process has ended.
        asio::posix::stream_descriptor ended(executor);
        adopt(ended, exitSignal);
        while (ended.is_open()) {
            auto [error] = co_await ended.async_wait(asio::posix::stream_descriptor::wait_read, kNoThrow);
            if (error) break;
            if (Reaped reaped = reapIfEnded(pid); reaped.ended) co_return reaped.how;
        }
    }
    // Without a usable pidfd (kernels before 5.3) the exit is looked for now
    // and then.
    asio::steady_timer pause(executor);
    while (true) {
        if (Reaped reaped = reapIfEnded(pid); reaped.ended) co_return reaped.how;
        pause.expires_after(std::chrono::milliseconds(20));
        co_await pause.async_wait(kNoThrow);
    }
}

}  // namespace

asio::awaitable<ProgramRun> process_steps::seeThrough(Child child, std::string input) {
    const pid_t pid = static_cast<pid_t>(child.pid);
    const auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor toChild(executor), fromChild(executor);
    adopt(toChild, child.input);
    adopt(fromChild, child.output);
    ProgramRun run;
    std::string_view unfed = input;
    if (feedWhatFits(toChild, unfed)) {
        // The usual case, a short input that the pipe took whole: the output
        // is drained, then the exit awaited; one after the other suffices,
        // since the run ends only when both are over.
        co_await collectOutput(fromChild, run.output);
        process_steps::recordEnding(run, co_await awaitExit(pid, std::move(child.process)));
        co_return run;
    }
    // Feeding and draining run side by side, so neither side's pipe buffer
    // filling up can stall the other, whatever the sizes.
    process_steps::recordEnding(run, co_await (feedInput(toChild, unfed) && collectOutput(fromChild, run.output) &&
                                               awaitExit(pid, std::move(child.process))));
    co_return run;
}

}  // namespace quorvane::platform

// --- Finding a program on the search path.

namespace quorvane::platform::program_search {

std::vector<Entry> searchEntries(std::string_view searchPath) {
    std::vector<Entry> entries;
    while (true) {
        const std::size_t colon = searchPath.find(':');
        const std::string_view entry = searchPath.substr(0, colon);
        if (!entry.empty()) entries.push_back({std::string(entry), entry.front() == '/'});
        if (colon == std::string_view::npos) break;
        searchPath.remove_prefix(colon + 1);
    }
    return entries;
}

std::optional<Hit> lookIn(const Entry& entry, std::string_view name) {
    std::string path = entry.directory;
    if (path.back() != '/') path += '/';
    path += name;

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Executable for this process's effective identity, as exec will judge it.
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return std::nullopt;
    return Hit{std::move(path), {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}};
}

std::string environmentSearchPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "";
}

std::string_view searchPathName() { return "$PATH"; }

}  // namespace quorvane::platform::program_search
