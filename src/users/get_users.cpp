// GET "/api/users": the one place where the service reads the password file.

#include <string>

#include "http/replies.hpp"
#include "log/log.hpp"
#include "platform/file.hpp"
#include "users/handlers.hpp"
#include "users/host_check.hpp"
#include "users/password_file_scanner.hpp"
#include "users/user_list_writer.hpp"

namespace quorvane::users {

namespace {

// The open password file; closed when this goes, on every path.
class PasswordFileSource final : public ByteSource {
public:
    PasswordFileSource(platform::File file, const std::string& path) : file_(std::move(file)), path_(path) {}

    // The file is on a local disk, so a plain read does not stall the
    // connection's thread for long. A directory fails here on POSIX systems.
    Result<std::size_t> read(std::span<char> buffer) override {
        Result<std::size_t> got = file_.read(buffer);
        if (!got) return failure("read " + path_ + ": " + got.error());
        return got;
    }

private:
    platform::File file_;
    const std::string& path_;
};

}  // namespace

boost::asio::awaitable<void> getUsers(const HandlerContext& context, http::Response& response, http::Request& request) {
    // Before the lock: a refused name never waits behind a write.
    if (refuseForeignHost(context, request, response)) co_return;
    // Held until the reply is composed; the connection sends it afterwards.
    // Declared before the file, so the file is closed first.
    auto guard = co_await context.Lock->acquireShared();

    const std::string& path = context.HtpasswdPath;
    // A path with an embedded NUL names nothing and fails to open.
    platform::OpenedFile opened = platform::openFile(path, platform::OpenFor::reading);
    if (opened.problem != platform::FileProblem::none) {
        // No file yet means no users yet; htpasswd creates it later.
        if (opened.problem == platform::FileProblem::missing) {
            http::jsonReply(response, 200, "[]");
            co_return;
        }
        log::line("Error opening .htpasswd file: open " + path + ": " + opened.error);
        http::errorReply(response, 500, "사용자 파일을 읽을 수 없습니다.");
        co_return;
    }
    PasswordFileSource file(std::move(opened.file), path);

    UserListWriter users;
    if (auto scanned = scanPasswordFile(file, users); !scanned) {
        log::line("Error scanning .htpasswd file: " + scanned.error());
        http::errorReply(response, 500, "사용자 파일을 스캔할 수 없습니다.");
        co_return;
    }

    response.headers.set("Content-Type", "application/json");
    http::jsonReply(response, 200, std::move(users).take());
}

}  // namespace quorvane::users
