// The write path: every change of the password file goes through here.
// The add and remove handlers refuse a foreign request and take the lock
// with the two guard steps below, then make their one change by htpasswd
// with changePasswordFile: on a staged copy of the file, with the tool's
// output told in terms of the configured path, published only when the run
// succeeded. Start-up calls prepareStagedChanges once.
//
// The unit's private parts, used by nothing outside it but the health view's
// look at the way of publishing, share this file's name:
//   password_file_change_staging  the staged copy, its lock and its publishing
//   password_file_change_plan     the decisions behind it (copy or not, names)
//   password_file_change_way      the way of publishing, as the health view reports it
//   password_file_change_tool     the htpasswd runner
//   password_file_change_output   the tool's output as replies quote it
//   password_file_change_worker   the thread the file work runs on
// and the platform's file replacement (platform/file_replacement.hpp) and
// change lock (platform/change_lock.hpp) below them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "users/handler_context.hpp"
#include "users/password_file_change_tool.hpp"
#include "users/password_file_lock.hpp"

namespace quorvane::users {

// The first guard step of a change, before its own input is read: true, with
// a 403 error reply in `response`, for a Host name the API does not answer
// to, and then for a request from another site; false, with `response`
// untouched, otherwise. Logs nothing.
bool refuseForeignChange(const HandlerContext& context, const http::Request& request, http::Response& response);

// The second guard step, once the input has passed its checks: takes the
// password-file lock alone and marks the change, so a stop of the service
// waits until `response` is written. Hold the guard until the reply is
// composed; the connection sends it afterwards.
boost::asio::awaitable<PasswordFileLock::Guard> guardChange(const HandlerContext& context, http::Response& response);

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

// At start-up, before anything is served: completes a write-back a crash
// cut short, removes staged copies a crash left, and logs the way changes
// are published now with its reason, the plain rename too (judged
// again at every change, and logged whenever it changes).
void prepareStagedChanges(const std::string& configuredPath);

// At a stop, once no change runs: removes the temporary folder for htpasswd
// that this process kept from one change to the next.
void endStagedChanges();

}  // namespace quorvane::users
