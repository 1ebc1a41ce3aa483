// Running one external program with its standard output and standard error
// captured together, on POSIX systems (the exit is awaited through a Linux
// pidfd where the kernel has them). The calling coroutine suspends while the
// program runs; no thread blocks. Safe to call from several coroutines at
// once; each call runs its own program.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "users/password_tool.hpp"

namespace quorvane::users {

// Starts the program at `path` with `argv` (argv[0] included), each argument
// passed unchanged and without a shell; it inherits the environment and the
// working directory. Writes `input` to its standard input while collecting
// everything it writes to standard output and standard error into one buffer
// in the order written, closes its input, and waits for it to end without a
// time limit or a size limit. A program that closes its input early is no
// failure; its exit status decides. Once started, the program is always
// drained and reaped, even when the calling coroutine is cancelled.
// Result: the output, and a failure unless it exited with status 0 ("exit
// status N", "signal: killed", ...). Not started: empty output and the
// reason (e.g. "fork/exec PATH: Exec format error").
boost::asio::awaitable<ToolRun> runProgram(std::string path, std::vector<std::string> argv, std::string input);

}  // namespace quorvane::users
