// POST "/api/users": adds a user, or changes the password of an existing
// one, through htpasswd.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/password_hash.hpp"
#include "config/username_pattern.hpp"
#include "http/replies.hpp"
#include "log/log.hpp"
#include "users/add_user_request.hpp"
#include "users/handlers.hpp"
#include "users/password_file_change.hpp"

namespace quorvane::users {

namespace {

// What an add reads of a body at most: an add needs a few hundred bytes
// (htpasswd takes names and passwords of at most 255 bytes each), so a
// longer body is refused without being kept.
constexpr std::size_t kAddBodyLimit = 64 * 1024;

// The longest name and password htpasswd takes, in bytes; longer ones are
// refused before it runs.
constexpr std::size_t kNameLimit = 255;
constexpr std::size_t kPasswordLimit = 255;

// htpasswd's exit status for a name, password or resulting line too long
// for it: the client's fault, not the service's.
constexpr std::int64_t kToolTooLong = 5;

// htpasswd -i reads one line: a password holding one of these would be
// stored cut short at it (at a leading NUL, as the empty password) while
// the tool still reports success.
bool cutShortByTheTool(std::string_view password) {
    return password.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

}  // namespace

boost::asio::awaitable<void> addUser(const HandlerContext& context, http::Response& response, http::Request& request) {
    // Refused before the body is read: a page of another site learns
    // nothing and changes nothing.
    if (refuseForeignChange(context, request, response)) co_return;

    auto body = co_await request.readBody(kAddBodyLimit);
    if (!body && body.kind() == ErrorKind::tooLarge) {
        http::errorReply(response, 413, "요청 본문이 너무 큽니다.");
        response.closeAfter = true;  // the rest of the body is not read
        co_return;
    }
    if (!body) {
        http::errorReply(response, 400, "유효하지 않은 요청 본문입니다.");
        co_return;
    }
    auto decoded = decodeAddUserRequest(std::move(*body));
    if (!decoded) {
        http::errorReply(response, 400, "유효하지 않은 요청 본문입니다.");
        co_return;
    }
    AddUserRequest& add = *decoded;

    // The pattern comes first, so an empty name gets the pattern's text;
    // only an empty password reaches the second check.
    if (!config::matchesUsernamePattern(*context.UsernamePattern, add.Username)) {
        http::errorReply(response, 400, "사용자 이름은 영문, 숫자, 하이픈, 언더스코어만 포함할 수 있습니다.");
        co_return;
    }
    if (add.Username.empty() || add.Password.empty()) {
        http::errorReply(response, 400, "사용자 이름과 비밀번호는 필수입니다.");
        co_return;
    }
    if (add.Username.size() > kNameLimit) {
        http::errorReply(response, 400, "사용자 이름은 255바이트를 넘을 수 없습니다.");
        co_return;
    }
    // Stored as sent or refused: a repaired password would be another one.
    if (add.PasswordRepaired) {
        http::errorReply(response, 400, "비밀번호에 유효하지 않은 유니코드 문자가 있습니다.");
        co_return;
    }
    if (cutShortByTheTool(add.Password)) {
        http::errorReply(response, 400, "비밀번호에는 줄바꿈이나 NUL 문자를 쓸 수 없습니다.");
        co_return;
    }
    if (add.Password.size() > kPasswordLimit) {
        http::errorReply(response, 400, "비밀번호는 255바이트를 넘을 수 없습니다.");
        co_return;
    }

    const auto guard = co_await guardChange(context, response);
    // "-i" reads the password from standard input, so it never shows among
    // the arguments of a running process. The hash's options follow it, none
    // for md5.
    const PasswordChange change =
        co_await changePasswordFile(context.HtpasswdPath, "-i", std::move(add.Username), std::move(add.Password),
                                    nullptr, config::hashOptions(context.NewPasswordHash));
    // Whatever became of it, the kept listing may no longer be the file's.
    context.KeptReply->drop();
    if (!change.run.exit) {
        log::line(changeFailureLine("-i", change));
        const bool tooLong = change.failed == ChangeStep::tool && change.run.exitCode == kToolTooLong;
        http::errorReply(response, tooLong ? 400 : 500, "사용자 추가 실패: " + change.reason);
        co_return;
    }

    http::messageReply(response, 201, "사용자가 성공적으로 추가되었습니다.");
}

}  // namespace quorvane::users
