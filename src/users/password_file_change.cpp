#include "users/password_file_change.hpp"

#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/result.hpp"
#include "http/cross_origin.hpp"
#include "http/replies.hpp"
#include "speed_tricks.hpp"
#include "users/host_check.hpp"
#include "users/password_file_change_staging.hpp"
#include "users/password_file_change_output.hpp"
#include "users/password_file_change_worker.hpp"

namespace quorvane::users {

bool refuseForeignChange(const HandlerContext& context, const http::Request& request, http::Response& response) {
    if (refuseForeignHost(context, request, response)) return true;
    if (!http::isCrossOriginRequest(request)) return false;
    http::errorReply(response, 403, "다른 출처에서 보낸 요청은 허용되지 않습니다.");
    return true;
}

boost::asio::awaitable<PasswordFileLock::Guard> guardChange(const HandlerContext& context, http::Response& response) {
    auto guard = co_await context.Lock->acquire();
    response.heldUntilWritten = guard.markChange();
    co_return guard;
}

namespace {

// The change itself, on the file worker: its file steps run inline there,
// and htpasswd's pipes and exit are awaited by that thread's own reactor.
boost::asio::awaitable<PasswordChange> changeOnFileWorker(std::string path, std::string option, std::string user,
                                                          std::string input,
                                                          bool (*unpublished)(std::string_view output),
                                                          std::vector<std::string> moreOptions) {
    Result<StagedChange> change = co_await StagedChange::prepare(path);
    if (!change) {
        co_return PasswordChange{ToolRun{std::string(), failure(change)}, change.error(), ChangeStep::staging};
    }

    std::vector<std::string> arguments{std::move(option)};
    for (std::string& more : moreOptions) arguments.push_back(std::move(more));
    arguments.push_back(change->toolPath());
    arguments.push_back(std::move(user));
    ToolRun run = co_await runPasswordTool(std::move(arguments), std::move(input), change->toolEnvironment(),
                                           change->changeLock());
    co_await change->endRun();
    run.output = change->asConfigured(std::move(run.output));
    if (!run.exit) {
        std::string reason(trimmedOutput(run.output));
        co_return PasswordChange{std::move(run), std::move(reason), ChangeStep::tool};
    }
    if (unpublished && unpublished(run.output)) co_return PasswordChange{std::move(run), std::string()};

    if (Status published = co_await change->publish(); !published) {
        std::string reason = published.error();
        run.exit = std::move(published);
        co_return PasswordChange{std::move(run), std::move(reason), ChangeStep::publishing};
    }
    co_return PasswordChange{std::move(run), std::string()};
}

}  // namespace

boost::asio::awaitable<PasswordChange> changePasswordFile(const std::string& path, std::string option, std::string user,
                                                          std::string input,
                                                          bool (*unpublished)(std::string_view output),
                                                          std::vector<std::string> moreOptions) {
    // One trip to the file worker and back for the whole change, where a
    // trip for each of its three file steps costs 4 hand-overs more: an add
    // and a remove on a 1,000-entry file take 0.27 ms beyond the same
    // htpasswd runs staged by hand, against 0.44 ms with a trip a step
    // (+61.2 %; bench/RESULTS.md, tricks' row `one_trip_change`). Spawned
    // with no cancellation slot: a change once begun runs to its end, so the
    // lock, the copy and htpasswd are never left half-way.
    if (!speed_tricks::oneTripChange) {
        co_return co_await changeOnFileWorker(path, std::move(option), std::move(user), std::move(input), unpublished,
                                              std::move(moreOptions));
    }
    co_return co_await boost::asio::co_spawn(
        blockingFileWorker(),
        changeOnFileWorker(path, std::move(option), std::move(user), std::move(input), unpublished,
                           std::move(moreOptions)),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

std::string changeFailureLine(const std::string& option, const PasswordChange& change) {
    switch (change.failed) {
    case ChangeStep::staging:
        return "staging the change: " + change.reason + "\n";
    case ChangeStep::publishing:
        return "publishing the change: " + change.reason + "\n";
    case ChangeStep::none:
    case ChangeStep::tool:
        break;
    }
    return toolFailureLine(option, change.run);
}

}  // namespace quorvane::users
