// Running one external program with its standard output and standard error
// captured together. The calling coroutine suspends while the program runs;
// no thread blocks. Safe to call from several coroutines at once; each call
// runs its own program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace quorvane::platform {

struct ProgramRun {
    std::string output;      // standard output and error, in the order written
    Status exit = success(); // success on exit status 0; else e.g. "exit status 3"
    // The status it exited with, 0 included; absent when it did not start or
    // ended otherwise (by a signal).
    std::optional<std::int64_t> exitCode;
};

// Starts the program at `path` with `argv` (argv[0] included), each argument
// passed unchanged and without a shell; it inherits the environment and the
// working directory, and no handle of the service's but its own standard
// ones. Writes `input` to its standard input while collecting everything it
// writes to standard output and standard error into one buffer in the order
// written, closes its input, and waits for it to end without a time limit or
// a size limit. A program that closes its input early is no failure; its
// exit status decides (SIGPIPE must be ignored, see ignoreBrokenPipe). Once started, the program is always drained and
// reaped, even when the calling coroutine is cancelled.
// Result: the output, and a failure unless it exited with status 0 ("exit
// status N", "signal: killed", ...). Not started, or refused because an
// argument cannot reach it unchanged: empty output and the reason (e.g.
// "fork/exec PATH: exec format error").
// `environment` holds "NAME=VALUE" entries set for the program alone, over
// the service's own (a temporary folder of its own, say).
boost::asio::awaitable<ProgramRun> runProgram(std::string path, std::vector<std::string> argv, std::string input,
                                              std::vector<std::string> environment = {});

}  // namespace quorvane::platform
