// The platform's part of runProgram (process.hpp) and the step both
// platforms share. Only the process files use this.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/result.hpp"
#include "platform/handle.hpp"
#include "platform/process.hpp"

namespace quorvane::platform::process_steps {

// For the pipes' and the process's waits: failures come back as values.
inline constexpr auto noThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

// A started program: the service's ends of its pipes and what tells its end.
struct Child {
    std::int64_t pid = -1;  // its process id
    UniqueHandle process;   // Windows: its process handle; POSIX: a pidfd, empty where the kernel has none
    UniqueHandle input;     // the write end of its standard input
    UniqueHandle output;    // the read end of its standard output and error
};

// Starts the program with its standard output and error on one pipe, or
// says why it could not be started; a failure means no process exists.
// `environment`: "NAME=VALUE" entries over the service's own.
Result<Child> startChild(const std::string& path, const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {});

// The service's environment `inherited` ("NAME=VALUE" entries) with the
// entries of `changes` in place of those of the same name (compared as
// `caseless` says: Windows' names are), changes appended.
std::vector<std::string> environmentWith(std::vector<std::string> inherited, const std::vector<std::string>& changes,
                                         bool caseless);

// Feeds `input` to the started child while collecting its output, then
// waits for its end: the rest of runProgram's contract.
boost::asio::awaitable<ProgramRun> seeThrough(Child child, std::string input);

// How a child ended, as the platform tells it.
struct Ending {
    std::optional<std::int64_t> code;       // the status it exited with, when it exited
    std::optional<std::string> failureText;  // the description of any end but exit status 0
};

// Records in `run` how the child ended.
inline void recordEnding(ProgramRun& run, Ending ending) {
    run.exitCode = ending.code;
    if (ending.failureText) {
        run.exit = failure(std::move(*ending.failureText));
    } else {
        run.exit = success();
    }
}

// Reads `pipe` until every writer has closed it, appending to `output`, then
// closes it.
template <class Stream>
boost::asio::awaitable<void> collectOutput(Stream& pipe, std::string& output) {
    std::array<char, 64 * 1024> chunk;  // what a Linux pipe holds by default: one read empties a full pipe
    while (true) {
        auto [error, count] = co_await pipe.async_read_some(boost::asio::buffer(chunk), noThrow);
        output.append(chunk.data(), count);
        if (error) break;
    }
    boost::system::error_code ignored;
    pipe.close(ignored);
}

}  // namespace quorvane::platform::process_steps
