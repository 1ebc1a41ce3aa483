// Part of the password-file change (password_file_change.hpp).
// Runs the external `htpasswd` command. The caller holds the password-file
// lock, so runs never overlap. Waiting suspends the coroutine; no thread
// blocks. The run is not tied to any client connection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/process.hpp"

namespace quorvane::users {

// The combined output, and how the run ended (success on exit status 0; else
// e.g. "exit status 3").
using ToolRun = platform::ProgramRun;

// Finds "htpasswd" on PATH afresh, starts it with `arguments` (no shell),
// writes `input` to its standard input while collecting its output, and waits
// for it without a time limit. `environment` ("NAME=VALUE") is set for the
// tool alone; `heldWhileRunning` is held by the tool too while it runs
// (platform::runProgram). Not found, refused or not started: a failure with
// empty output.
boost::asio::awaitable<ToolRun> runPasswordTool(std::vector<std::string> arguments, std::string input,
                                                std::vector<std::string> environment = {},
                                                platform::NativeHandle heldWhileRunning = platform::noHandle);

// The callers' log line: "Error executing htpasswd " + option + ": " +
// failure + ", Output: " + output.
std::string toolFailureLine(const std::string& option, const ToolRun& run);

}  // namespace quorvane::users
