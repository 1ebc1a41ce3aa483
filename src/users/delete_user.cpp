// Every method on "/api/users/NAME": removes NAME through htpasswd.

#include <algorithm>
#include <string>
#include <string_view>

#include "common/ascii.hpp"
#include "config/username_pattern.hpp"
#include "http/replies.hpp"
#include "log/log.hpp"
#include "users/handlers.hpp"
#include "users/password_file_change.hpp"

namespace quorvane::users {

namespace {

constexpr std::string_view routePrefix = "/api/users/";

// True when the tool's output, lower-cased, contains "not found". ASCII
// lower-casing gives the same verdict as Unicode lower-casing here: the only
// characters beyond ASCII whose lower case is an ASCII letter are U+212A
// (to "k") and U+0130 (to "i"), and neither letter occurs in "not found";
// every other character stays outside ASCII and cannot be part of a match.
bool mentionsNotFound(std::string_view output) {
    constexpr std::string_view needle = "not found";
    const auto hit = std::search(output.begin(), output.end(), needle.begin(), needle.end(),
                                 [](char a, char b) { return asciiLower(a) == b; });
    return hit != output.end();
}

}  // namespace

boost::asio::awaitable<void> handleDeleteUser(const HandlerContext& context, http::Response& response,
                                              http::Request& request) {
    if (request.method != "DELETE") {
        http::errorReply(response, 405, "허용되지 않는 메소드입니다.");
        co_return;
    }
    if (refuseForeignChange(context, request, response)) co_return;

    // The route hands over only paths below the prefix; any other path
    // would be taken whole, and the pattern would then refuse its "/".
    std::string_view name = request.path;
    if (name.starts_with(routePrefix)) name.remove_prefix(routePrefix.size());
    if (name.empty()) {
        http::errorReply(response, 400, "사용자 이름을 지정해야 합니다.");
        co_return;
    }
    if (!config::matchesUsernamePattern(*context.UsernamePattern, name)) {
        http::errorReply(response, 400, "유효하지 않은 사용자 이름 형식입니다.");
        co_return;
    }
    const std::string user(name);

    const auto guard = co_await guardChange(context, response);
    // Debian's htpasswd reports a name it does not find and still exits 0,
    // so the output is examined whatever the exit status: otherwise a
    // removal that changed nothing would be reported as done. The copy is
    // then dropped unpublished.
    const PasswordChange change = co_await changePasswordFile(context.HtpasswdPath, "-D", user, std::string(),
                                                              mentionsNotFound);
    // Whatever became of it, the kept listing may no longer be the file's.
    context.KeptReply->drop();
    if (mentionsNotFound(change.run.output)) {
        http::errorReply(response, 404, "사용자 '" + user + "'를 찾을 수 없습니다.");
        co_return;
    }
    if (!change.run.exit) {
        log::line(changeFailureLine("-D", change));
        http::errorReply(response, 500, "사용자 삭제 실패: " + change.reason);
        co_return;
    }

    http::messageReply(response, 200, "사용자 '" + user + "'가 성공적으로 삭제되었습니다.");
}

}  // namespace quorvane::users
