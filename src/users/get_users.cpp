// GET "/api/users": the one place where the service reads the password file.

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "http/replies.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "users/handlers.hpp"
#include "users/host_check.hpp"
#include "users/password_file_scanner.hpp"

namespace quorvane::users {

namespace {

// An operating-system error as the log lines quote it: "no such file or
// directory".
std::string errnoText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
    return text;
}

// The open password file; closed when this goes, on every path.
class PasswordFileSource final : public ByteSource {
public:
    PasswordFileSource(int fd, const std::string& path) : fd_(fd), path_(path) {}
    ~PasswordFileSource() override { ::close(fd_); }
    PasswordFileSource(const PasswordFileSource&) = delete;
    PasswordFileSource& operator=(const PasswordFileSource&) = delete;

    // The file is on a local disk, so a plain read(2) does not stall the
    // connection's thread for long. A directory fails here with EISDIR.
    Result<std::size_t> read(std::span<char> buffer) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            return failure("read " + path_ + ": " + errnoText(errno));
        }
    }

private:
    int fd_;
    const std::string& path_;
};

std::string usersJson(const std::vector<User>& users) {
    json::Writer writer;
    writer.beginArray();
    for (const User& user : users) writer.beginObject().key("username").string(user.Username).endObject();
    writer.endArray();
    return std::move(writer).take();
}

}  // namespace

boost::asio::awaitable<void> getUsers(const HandlerContext& context, http::Response& response, http::Request& request) {
    // Before the lock: a refused name never waits behind a write.
    if (refuseForeignHost(context, request, response)) co_return;
    // Held until the reply is composed; the connection sends it afterwards.
    // Declared before the file, so the file is closed first.
    auto guard = co_await context.Lock->acquire();

    const std::string& path = context.HtpasswdPath;
    // open(2) would stop at an embedded NUL and read a file that was never
    // configured; such a path names nothing that can be opened.
    const bool openable = path.find('\0') == std::string::npos;
    const int fd = openable ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        const int error = openable ? errno : EINVAL;
        // No file yet means no users yet; htpasswd creates it later.
        if (error == ENOENT) {
            http::jsonReply(response, 200, "[]");
            co_return;
        }
        log::line("Error opening .htpasswd file: open " + path + ": " + errnoText(error));
        http::errorReply(response, 500, "사용자 파일을 읽을 수 없습니다.");
        co_return;
    }
    PasswordFileSource file(fd, path);

    auto users = scanPasswordFile(file);
    if (!users) {
        log::line("Error scanning .htpasswd file: " + users.error());
        http::errorReply(response, 500, "사용자 파일을 스캔할 수 없습니다.");
        co_return;
    }

    response.headers.set("Content-Type", "application/json");
    http::jsonReply(response, 200, usersJson(*users));
}

}  // namespace quorvane::users
