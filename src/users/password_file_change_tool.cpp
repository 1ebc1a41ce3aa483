/*
 * Starts htpasswd for one change and words the log line when a run fails. The program lookup comes
 * first, and its failure takes the same form as a failed run, so a caller checks one result for
 * both.
 */
#include "users/password_file_change_tool.hpp"

#include <string_view>
#include <utility>

#include "platform/process.hpp"

namespace quorvane::users {

namespace {

constexpr std::string_view programName = "htpasswd";

}  // namespace

boost::asio::awaitable<ToolRun> runPasswordTool(std::vector<std::string> arguments, std::string input,
                                                std::vector<std::string> environment,
                                                platform::NativeHandle heldWhileRunning) {
    // Looked up on every run: a tool installed or moved while the service
    // runs is found by the next request.
    Result<std::string> program = platform::findProgramOnPath(programName);
    if (!program) co_return ToolRun{std::string(), failure(program)};

    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    // The first argument is by convention the program's own name, so arguments -D and bob become
    // htpasswd, -D, bob.
    argv.emplace_back(programName);
    for (std::string& argument : arguments) argv.push_back(std::move(argument));
    co_return co_await platform::runProgram(std::move(program.value()), std::move(argv), std::move(input),
                                            std::move(environment), heldWhileRunning);
}

std::string toolFailureLine(const std::string& option, const ToolRun& run) {
    // The error is read only from a failed run; after a success its place stays empty.
    return "Error executing htpasswd " + option + ": " + (run.exit ? std::string() : run.exit.error()) + ", Output: " + run.output;
}

}  // namespace quorvane::users
