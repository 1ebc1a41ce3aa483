// The htpasswd runner, in process, against stand-in tools written as shell
// scripts into a temporary folder, and once against the real htpasswd.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/signals.hpp"
#include "scoped_path.hpp"
#include "support/service.hpp"
#include "users/password_file_change_tool.hpp"

namespace quorvane::users {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr const char* notFound = "exec: \"htpasswd\": executable file not found in $PATH";
constexpr const char* refused = "exec: \"htpasswd\" resolves to a program in a relative PATH entry (refused)";

// How a run ended, as text: none for exit status 0.
std::optional<std::string> failureText(const ToolRun& run) {
    if (run.exit) return std::nullopt;
    return run.exit.error();
}

ToolRun run(std::vector<std::string> arguments, std::string input = {}) {
    platform::ignoreBrokenPipe();  // as main does: a tool that stops reading must not end the tests
    asio::io_context io;
    auto result = asio::co_spawn(io, runPasswordTool(std::move(arguments), std::move(input)), asio::use_future);
    io.run();
    return result.get();
}

// Bytes 0..255 over and over, so that any reordering, loss or translation
// shows.
std::string patterned(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return text;
}

// A temporary folder whose "bin" is the only entry of PATH; PATH and the
// working directory are restored afterwards. Scripts refer to the folder by
// its absolute path, written "{dir}" in the script texts.
class PasswordTool : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ignoreBrokenPipe();  // as main does: a tool that stops reading must not end the tests
        savedCwd_ = fs::current_path();
        fs::create_directories(dir_.path() / "bin");
        setPath("{dir}/bin");
    }
    void TearDown() override { fs::current_path(savedCwd_); }

    std::string expand(std::string text) const {
        const std::string base = dir_.path().string();
        const std::string mark = "{dir}";
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + base.size())) {
            text.replace(at, mark.size(), base);
        }
        return text;
    }
    void setPath(const std::string& path) { path_.set(expand(path)); }

    void writeFile(const std::string& relative, const std::string& content, fs::perms mode) {
        dir_.write(relative, content);
        fs::permissions(dir_.path() / relative, mode);
    }
    // Writes an executable shell script at `relative` ("{dir}" expanded in it).
    // The script finds its own helpers whatever PATH the test has set.
    void writeTool(const std::string& relative, const std::string& body, fs::perms mode = fs::perms(0755)) {
        writeFile(relative, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + expand(body), mode);
    }
    void writeTool(const std::string& body) { writeTool("bin/htpasswd", body); }

    bool exists(const std::string& relative) const { return fs::exists(dir_.path() / relative); }
    std::string read(const std::string& relative) const { return dir_.read(relative); }
    std::string path(const std::string& relative) const { return (dir_.path() / relative).string(); }
    void enterFolder() const { fs::current_path(dir_.path()); }

private:
    testing::TempDir dir_;
    testing::ScopedPath path_;
    fs::path savedCwd_;
};

struct EndCase {
    const char* script;
    const char* output;
    std::optional<std::string> failure;
};

TEST_F(PasswordTool, ExitStatusAndSignalDecideTheFailure) {
    const EndCase cases[] = {
        {"exit 0", "", std::nullopt},
        {"printf fine; exit 0", "fine", std::nullopt},
        {"exit 1", "", "exit status 1"},
        {"echo 'htpasswd: cannot modify file'; exit 3", "htpasswd: cannot modify file\n", "exit status 3"},
        {"exit 255", "", "exit status 255"},
        {"printf partial; kill -KILL $$", "partial", "signal: killed"},
        {"kill -ALRM $$", "", "signal: alarm clock"},
        {"ulimit -c 0; kill -SEGV $$", "", "signal: segmentation fault"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.script);
        writeTool(c.script);
        const ToolRun result = run({"-i", "file", "user"});
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(failureText(result), c.failure);
    }
}

TEST_F(PasswordTool, StandardOutputAndErrorKeepTheirOrder) {
    writeTool("printf a; printf b >&2; printf c; printf 'd\\n' >&2; echo e; echo f >&2; exit 2");
    const ToolRun result = run({"-D", "file", "user"});
    EXPECT_EQ(result.output, "abcd\ne\nf\n");
    EXPECT_EQ(failureText(result), "exit status 2");
}

TEST_F(PasswordTool, ArgumentsAndInputArriveUnchanged) {
    writeTool(
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > {dir}/args\n"
        "cat > {dir}/stdin\n");
    const std::string password = "  pass word \"quoted\" 'single' $HOME `x` \\ 비밀번호 \t\r\nend";
    const std::vector<std::string> arguments = {"-i", "/a path/with spaces/.htpasswd", "", "사용자 *"};
    const ToolRun result = run(arguments, password);

    EXPECT_EQ(failureText(result), std::nullopt);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(read("args"), "-i\n/a path/with spaces/.htpasswd\n\n사용자 *\n");
    EXPECT_EQ(read("stdin"), password);
}

TEST_F(PasswordTool, EmptyInputIsAnImmediateEndOfInput) {
    writeTool("cat > {dir}/stdin; echo read-to-end");
    const ToolRun result = run({"-D", "file", "user"});
    EXPECT_EQ(failureText(result), std::nullopt);
    EXPECT_EQ(result.output, "read-to-end\n");
    EXPECT_TRUE(exists("stdin"));
    EXPECT_EQ(read("stdin"), "");
}

// The tool echoes its input while still being fed; a runner that wrote all
// input before reading would stall once both pipe buffers are full.
TEST_F(PasswordTool, LargeInputAndOutputAtOnceDoNotDeadlock) {
    writeTool("tee {dir}/stdin; echo done >&2");
    const std::string input = patterned(5 * 1024 * 1024);
    const ToolRun result = run({"-i", "file", "user"}, input);
    EXPECT_EQ(failureText(result), std::nullopt);
    ASSERT_EQ(result.output.size(), input.size() + 5);
    EXPECT_TRUE(result.output == input + "done\n");
    EXPECT_TRUE(read("stdin") == input);
}

// Tools that stop reading, or never start: writing into the closed pipe
// (SIGPIPE ignored, as in the service) must not count as a failure.
TEST_F(PasswordTool, ToolThatDoesNotReadItsInputIsJudgedByItsExitAlone) {
    const std::string input = patterned(5 * 1024 * 1024);
    const EndCase cases[] = {
        {"exec 0<&-; echo closed", "closed\n", std::nullopt},
        {"echo never-read", "never-read\n", std::nullopt},
        {"head -c 10 > /dev/null; echo some; exit 4", "some\n", "exit status 4"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.script);
        writeTool(c.script);
        const ToolRun result = run({"-i", "file", "user"}, input);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(failureText(result), c.failure);
    }
}

struct FindCase {
    const char* path;  // PATH, "{dir}" for the folder; the working directory is the folder
    std::optional<std::string> failure;
};

// Every candidate leaves a marker when it runs, so a refused program that
// ran anyway shows.
TEST_F(PasswordTool, OnlyProgramsReachedThroughAbsoluteEntriesRun) {
    writeTool("bin/htpasswd", "touch {dir}/ran-bin");
    writeTool("other/htpasswd", "touch {dir}/ran-other");
    writeTool("htpasswd", "touch {dir}/ran-cwd");
    writeTool("plain/htpasswd", "touch {dir}/ran-plain", fs::perms(0644));
    enterFolder();

    const struct {
        FindCase find;
        const char* marker;  // which program ran, if any
    } cases[] = {
        {{"bin", refused}, nullptr},
        {{"./bin:{dir}/other", refused}, nullptr},
        {{".", refused}, nullptr},
        {{":{dir}/empty:", notFound}, nullptr},
        {{"", notFound}, nullptr},
        {{"{dir}/empty", notFound}, nullptr},
        {{"bin:{dir}/bin", std::nullopt}, "ran-bin"},
        {{"{dir}/plain:{dir}/other", std::nullopt}, "ran-other"},
        {{"::{dir}/bin", std::nullopt}, "ran-bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("PATH=") + c.find.path);
        for (const char* marker : {"ran-bin", "ran-other", "ran-cwd", "ran-plain"}) fs::remove(path(marker));
        setPath(c.find.path);

        const ToolRun result = run({"-i", "file", "user"}, "secret");
        EXPECT_EQ(failureText(result), c.find.failure);
        EXPECT_EQ(result.output, "");
        for (const char* marker : {"ran-bin", "ran-other", "ran-cwd", "ran-plain"}) {
            const bool expected = c.marker != nullptr && std::string(c.marker) == marker;
            EXPECT_EQ(exists(marker), expected) << marker;
        }
    }
}

TEST_F(PasswordTool, ToolIsLookedUpAfreshForEveryRun) {
    const ToolRun before = run({"-D", "file", "user"});
    EXPECT_EQ(failureText(before), notFound);
    EXPECT_EQ(before.output, "");

    writeTool("echo installed");
    const ToolRun after = run({"-D", "file", "user"});
    EXPECT_EQ(failureText(after), std::nullopt);
    EXPECT_EQ(after.output, "installed\n");
}

TEST_F(PasswordTool, ProgramThatCannotStartFailsWithEmptyOutput) {
    // Executable, but bytes no loader accepts.
    writeFile("bin/htpasswd", "\x01\x02 not a program\n", fs::perms(0755));
    const ToolRun result = run({"-i", "file", "user"}, "secret");
    ASSERT_TRUE(failureText(result).has_value());
    EXPECT_EQ(failureText(result)->rfind("fork/exec " + path("bin/htpasswd") + ": ", 0), 0u) << *failureText(result);
    EXPECT_EQ(result.output, "");
}

TEST_F(PasswordTool, ArgumentWithAnEmbeddedNulIsNotStarted) {
    writeTool("touch {dir}/ran");
    const ToolRun result = run({"-i", std::string("file\0tail", 9), "user"}, "secret");
    ASSERT_TRUE(failureText(result).has_value());
    EXPECT_EQ(failureText(result)->rfind("fork/exec ", 0), 0u) << *failureText(result);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(exists("ran"));
}

// A tool that never ends keeps its own run waiting, and nothing else: another
// coroutine on the same single thread goes on, and finally ends the tool.
TEST_F(PasswordTool, EndlessToolDoesNotHoldUpTheIoContext) {
    writeTool("echo $$ > {dir}/pid.tmp; mv {dir}/pid.tmp {dir}/pid; echo started; exec sleep 100000");
    asio::io_context io;
    auto result = asio::co_spawn(io, runPasswordTool({"-i", "file", "user"}, "secret"), asio::use_future);

    int ticks = 0;
    pid_t pid = 0;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Bounded only so that a broken tool fails the test instead of hanging it.
        while (!exists("pid") && ticks < 6000) {
            ++ticks;
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(asio::use_awaitable);
        }
        // A few more turns while the tool sits in its sleep.
        for (int i = 0; i < 3; ++i) {
            ++ticks;
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(asio::use_awaitable);
        }
        if (!exists("pid")) co_return;
        pid = static_cast<pid_t>(std::stol(read("pid")));
        ::kill(pid, SIGKILL);
    }, asio::detached);
    io.run();

    EXPECT_GE(ticks, 3);
    EXPECT_GT(pid, 0);
    const ToolRun ended = result.get();
    EXPECT_EQ(ended.output, "started\n");
    EXPECT_EQ(failureText(ended), "signal: killed");
}

// A run is not tied to whoever asked: cancelling the waiting coroutine
// neither stops the tool nor leaves it unreaped, and the run's result still
// arrives.
TEST_F(PasswordTool, CancellingTheCallerDoesNotAbandonTheRun) {
    writeTool(
        "echo $$ > {dir}/pid.tmp; mv {dir}/pid.tmp {dir}/pid\n"
        "while [ ! -e {dir}/go ]; do sleep 0.01; done\n"
        "cat > {dir}/stdin; echo finished; exit 5\n");
    asio::io_context io;
    asio::cancellation_signal cancel;
    auto result = asio::co_spawn(io, runPasswordTool({"-i", "file", "user"}, "secret"),
                                 asio::bind_cancellation_slot(cancel.slot(), asio::use_future));

    pid_t pid = 0;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (int turns = 0; !exists("pid") && turns < 6000; ++turns) {
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(asio::use_awaitable);
        }
        if (!exists("pid")) co_return;
        pid = static_cast<pid_t>(std::stol(read("pid")));
        cancel.emit(asio::cancellation_type::all);
        writeFile("go", "", fs::perms(0644));
    }, asio::detached);
    io.run();

    ASSERT_GT(pid, 0);
    const ToolRun ended = result.get();
    EXPECT_EQ(ended.output, "finished\n");
    EXPECT_EQ(failureText(ended), "exit status 5");
    EXPECT_EQ(read("stdin"), "secret");
    EXPECT_EQ(::kill(pid, 0), -1) << "the tool was not reaped";
    EXPECT_EQ(errno, ESRCH);
}

// Runs side by side from several threads, each on its own strand: every run
// gets its own output and input, and the tool is handed its three standard
// descriptors and nothing else: not another run's pipes, and not a descriptor
// this process holds open without close-on-exec.
TEST_F(PasswordTool, ConcurrentRunsKeepTheirOwnPipes) {
    writeTool("printf '%s:' \"$3\"; cat; ls /proc/self/fd | tr '\\n' ' ' >&2");

    const int inheritable = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(inheritable, 0);
    ASSERT_EQ(::fcntl(inheritable, F_GETFD) & FD_CLOEXEC, 0);

    constexpr int runs = 12;
    asio::io_context io;
    std::vector<std::future<ToolRun>> results;
    for (int i = 0; i < runs; ++i) {
        results.push_back(asio::co_spawn(asio::make_strand(io),
                                         runPasswordTool({"-i", "file", "user" + std::to_string(i)},
                                                         "input " + std::to_string(i) + patterned(200000)),
                                         asio::use_future));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& thread : threads) thread.join();
    ::close(inheritable);

    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE(i);
        const ToolRun result = results[i].get();
        EXPECT_EQ(failureText(result), std::nullopt);
        const std::string expected = "user" + std::to_string(i) + ":input " + std::to_string(i) + patterned(200000);
        ASSERT_GE(result.output.size(), expected.size());
        EXPECT_TRUE(result.output.compare(0, expected.size(), expected) == 0);
        // What `ls` saw open: the standard three and its own directory handle.
        EXPECT_EQ(result.output.substr(expected.size()), "0 1 2 3 ");
    }
}

TEST(PasswordToolLine, QuotesOptionFailureAndRawOutput) {
    EXPECT_EQ(toolFailureLine("-D", ToolRun{"htpasswd: user bob not found\n", failure("exit status 6")}),
              "Error executing htpasswd -D: exit status 6, Output: htpasswd: user bob not found\n");
    EXPECT_EQ(toolFailureLine("-i", ToolRun{"", failure(notFound)}),
              std::string("Error executing htpasswd -i: ") + notFound + ", Output: ");
}

// The real tool, as the service uses it: add with the password on standard
// input, then check it with the tool's own verification.
TEST_F(PasswordTool, RealHtpasswdAddsVerifiesAndRemoves) {
    if (!fs::exists("/usr/bin/htpasswd")) GTEST_SKIP() << "htpasswd is not installed";
    setPath("/usr/local/bin:/usr/bin:/bin");
    const std::string file = path("pass words/.htpasswd");
    writeFile("pass words/.htpasswd", "", fs::perms(0644));
    const std::string password = "s3cret \"with\" 'quotes' 비밀번호";

    const ToolRun added = run({"-i", file, "alice"}, password);
    EXPECT_EQ(failureText(added), std::nullopt) << added.output;

    const ToolRun verified = run({"-vb", file, "alice", password});
    EXPECT_EQ(failureText(verified), std::nullopt) << verified.output;
    const ToolRun wrong = run({"-vb", file, "alice", "s3cret"});
    EXPECT_TRUE(failureText(wrong).has_value()) << wrong.output;

    const ToolRun removed = run({"-D", file, "alice"});
    EXPECT_EQ(failureText(removed), std::nullopt) << removed.output;
    // This htpasswd reports a name it does not know, yet exits with status 0.
    const ToolRun again = run({"-D", file, "alice"});
    EXPECT_NE(again.output.find("not found"), std::string::npos) << again.output;
}

}  // namespace
}  // namespace quorvane::users
