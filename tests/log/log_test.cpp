#include "log/log.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_stderr.hpp"

namespace quorvane::log {
namespace {

using quorvane::testing::CapturedStandardError;
using quorvane::testing::contentsOf;

// The logger stamps lines from the system clock; std::time reads the kernel's
// coarse clock, which can still show the previous second for a few
// milliseconds after the fine one has ticked over, so bounds come from here.
std::time_t secondsNow() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// A fixed zone east of UTC, given as a rule rather than a zone file, so that
// the test shows the prefix is local time without depending on tzdata.
class LogLine : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        if (zone != nullptr) savedZone_ = zone;
        ::setenv("TZ", "QST-9", 1);
        ::tzset();
    }
    void TearDown() override {
        if (savedZone_) {
            ::setenv("TZ", savedZone_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    // Splits one captured line into its prefix time and message, checking the
    // prefix's shape; the time must lie within [before, after].
    static void expectLine(const std::string& line, std::time_t before, std::time_t after, const std::string& message) {
        static const std::regex shape(R"(^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) )");
        std::smatch parts;
        ASSERT_TRUE(std::regex_search(line, parts, shape)) << ::testing::PrintToString(line);
        std::tm local{};
        local.tm_year = std::stoi(parts[1]) - 1900;
        local.tm_mon = std::stoi(parts[2]) - 1;
        local.tm_mday = std::stoi(parts[3]);
        local.tm_hour = std::stoi(parts[4]);
        local.tm_min = std::stoi(parts[5]);
        local.tm_sec = std::stoi(parts[6]);
        local.tm_isdst = -1;
        const std::time_t stamped = std::mktime(&local);
        EXPECT_GE(stamped, before) << line;
        EXPECT_LE(stamped, after) << line;
        EXPECT_EQ(line.substr(parts.length(0)), message);
    }

    std::optional<std::string> savedZone_;
};

TEST_F(LogLine, PrefixesLocalTimeAndEndsWithOneLineFeed) {
    struct Case {
        std::string message;
        std::string written;  // after the prefix
    };
    const std::vector<Case> cases = {
        {"hello", "hello\n"},
        {"hello\n", "hello\n"},
        {"", "\n"},
        {"\n", "\n"},
        {"two\n\n", "two\n\n"},
        {"first\nsecond", "first\nsecond\n"},
        {"ends in a return\r", "ends in a return\r\n"},
        {"{} %d %s %v {0}", "{} %d %s %v {0}\n"},  // no formatting of any kind
        {"Quorvane 서버가 8000 포트에서 시작됩니다.\n", "Quorvane 서버가 8000 포트에서 시작됩니다.\n"},
        {std::string("nul\0inside", 10), std::string("nul\0inside\n", 11)},
        {"raw \xFF bytes", "raw \xFF bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.message));
        CapturedStandardError captured;
        const std::time_t before = secondsNow();
        line(c.message);
        const std::time_t after = secondsNow();
        captured.restore();
        expectLine(captured.text(), before, after, c.written);
    }
}

TEST_F(LogLine, PrefixUsesTwoDigitFieldsAndTheLocalZone) {
    CapturedStandardError captured;
    const std::time_t before = secondsNow();
    line("x");
    captured.restore();
    const std::string text = captured.text();
    ASSERT_GE(text.size(), 20u);
    // The zone is nine hours east of UTC; UTC would put the hour elsewhere.
    std::tm utc{};
    gmtime_r(&before, &utc);
    const int utcHour = utc.tm_hour;
    const int loggedHour = std::stoi(text.substr(11, 2));
    EXPECT_TRUE(loggedHour == (utcHour + 9) % 24 || loggedHour == (utcHour + 10) % 24) << text;
    EXPECT_EQ(text[4], '/');
    EXPECT_EQ(text[7], '/');
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[13], ':');
    EXPECT_EQ(text[16], ':');
    EXPECT_EQ(text.substr(19), " x\n");
}

TEST_F(LogLine, ConcurrentLinesNeverInterleave) {
    constexpr int threads = 8;
    constexpr int linesEach = 200;
    CapturedStandardError captured;
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < linesEach; ++i) {
                    // Long enough that a line split into several writes would
                    // be caught mid-way by another thread.
                    line("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                         std::string(1500, static_cast<char>('a' + t)));
                }
            });
        }
    }
    captured.restore();

    const std::regex whole(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread (\d) line (\d+) ([a-h])\3{1499}$)");
    const std::string text = captured.text();
    std::vector<int> seen(threads, 0);
    std::size_t start = 0;
    int count = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unterminated last line";
        const std::string one = text.substr(start, end - start);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(one, parts, whole)) << one.substr(0, 80);
        const int t = std::stoi(parts[1]);
        EXPECT_EQ(parts[3].str()[0], static_cast<char>('a' + t));
        EXPECT_EQ(std::stoi(parts[2]), seen[t]) << "lines of one thread out of order";
        ++seen[t];
        ++count;
        start = end + 1;
    }
    EXPECT_EQ(count, threads * linesEach);
}

// Runs body in a child process with standard error sent to a file, and
// returns the child's exit status and what it wrote.
std::pair<int, std::string> runInChild(void (*body)()) {
    char name[] = "/tmp/quorvane-fatal-XXXXXX";
    const int file = ::mkstemp(name);
    ::unlink(name);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(file, STDERR_FILENO);
        body();
        ::_exit(99);  // not reached when body ends the process itself
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string text = contentsOf(file);
    ::close(file);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

TEST(LogFatal, WritesItsLineThenExitsWithStatusOne) {
    const std::regex shape(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    struct Case {
        void (*body)();
        std::string written;
    };
    const std::vector<Case> cases = {
        {[] { fatal("config.json 파싱 오류: unexpected end of JSON input"); },
         "config.json 파싱 오류: unexpected end of JSON input\n"},
        {[] { fatal("already ends\n"); }, "already ends\n"},
        {[] {
             line("before");
             fatal("after");
         },
         "after\n"},
    };
    for (const Case& c : cases) {
        const auto [status, text] = runInChild(c.body);
        EXPECT_EQ(status, 1);
        // The fatal line is the last one; anything logged before it precedes it.
        ASSERT_FALSE(text.empty());
        const std::size_t previousEnd = text.rfind('\n', text.size() - 2);
        const std::string last = text.substr(previousEnd == std::string::npos ? 0 : previousEnd + 1);
        std::smatch prefix;
        ASSERT_TRUE(std::regex_search(last, prefix, shape)) << text;
        EXPECT_EQ(last.substr(prefix.length(0)), c.written);
    }
}

TEST(LogFatal, ExitsEvenWhileOtherThreadsAreLogging) {
    const auto [status, text] = runInChild([] {
        for (int t = 0; t < 4; ++t) {
            std::thread([] {
                for (;;) line("busy");
            }).detach();
        }
        fatal("stop");
    });
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find(" stop\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::log
