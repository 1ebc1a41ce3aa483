// One change of the password file by htpasswd, as both the add and the
// remove make it: on a staged copy of the file (see StagedChange), with the
// tool's output told in terms of the configured path, published only when
// the run succeeded. For the handlers, which hold the password-file lock
// for the whole change; from one coroutine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "users/password_tool.hpp"

namespace quorvane::users {

// The step of a change that failed first.
enum class ChangeStep { none, staging, tool, publishing };

struct PasswordChange {
    // The tool's output and the first failure of the change: making the
    // copy, the run itself, or publishing the copy.
    ToolRun run;
    // What the failure reply quotes: the tool's trimmed output when the run
    // failed, the failure's own text when staging or publishing did.
    std::string reason;
    ChangeStep failed = ChangeStep::none;
};

// The log line of a failed change, by the step that failed: "staging the
// change: TEXT", toolFailureLine(option, run) for the run, "publishing the
// change: TEXT".
std::string changeFailureLine(const std::string& option, const PasswordChange& change);

// Runs htpasswd `option` `moreOptions`... `path` `user` (the copy's path in
// place of the file's) with `input` on its standard input, and publishes the
// copy when the run exited 0, unless `unpublished` says the output reports a
// change not made (a removal of a name the file lacks).
boost::asio::awaitable<PasswordChange> changePasswordFile(const std::string& path, std::string option, std::string user,
                                                          std::string input,
                                                          bool (*unpublished)(std::string_view output) = nullptr,
                                                          std::vector<std::string> moreOptions = {});

}  // namespace quorvane::users
