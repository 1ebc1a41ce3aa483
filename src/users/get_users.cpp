// GET "/api/users": the names of the password file's entries, in file order.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "http/replies.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "users/handlers.hpp"
#include "users/host_check.hpp"
#include "users/line_range_source.hpp"
#include "users/listing_parts.hpp"
#include "speed_tricks.hpp"
#include "users/password_file_scanner.hpp"
#include "users/password_file_source.hpp"
#include "users/user_list_writer.hpp"

namespace quorvane::users {

boost::asio::awaitable<void> getUsers(const HandlerContext& context, http::Response& response, http::Request& request) {
    // Before the lock: a refused name never waits behind a write.
    if (refuseForeignHost(context, request, response)) co_return;
    // Held until the reply is composed; the connection sends it afterwards.
    // Declared before the file, so the file is closed first.
    auto guard = co_await context.Lock->acquireShared();

    const std::string& path = context.HtpasswdPath;
    // Read before the file is opened: a change after the open then carries a
    // later time than any this clock judged settled (KeptListing::keep).
    const auto scanBegan = std::chrono::system_clock::now();
    // A path with an embedded NUL names nothing and fails to open.
    Result<platform::File> opened = platform::openFile(path, platform::OpenFor::reading);
    if (!opened) {
        // No file yet means no users yet; htpasswd creates it later.
        if (opened.kind() == ErrorKind::notFound) {
            http::jsonReply(response, 200, "[]");
            co_return;
        }
        log::line("Error opening .htpasswd file: open " + path + ": " + opened.error());
        http::errorReply(response, 500, "사용자 파일을 읽을 수 없습니다.");
        co_return;
    }
    // Only a regular file's reply is kept: anything else may change without
    // its times telling. The identity is taken before anything is read, so
    // a write during the scan leaves it behind.
    Result<platform::FileIdentity> identity = failure("not kept");
    if (opened->status().isRegular) identity = platform::identityOf(*opened);
    if (!identity) {
        context.KeptReply->drop();
    } else if (KeptListing::Body kept = context.KeptReply->find(*identity)) {
        response.headers.set("Content-Type", "application/json");
        http::sharedReply(response, 200, std::move(kept));
        co_return;
    }
    auto file = std::make_shared<PasswordFileSource>(std::move(*opened), path);

    // Only a regular file has a size to cut into parts; a directory (which
    // opens on POSIX systems) fails at its first read either way.
    const std::uint64_t size = file->status().isRegular ? static_cast<std::uint64_t>(file->status().size) : 0;
    const std::size_t parts = partCount(size, platform::usableProcessors());
    Result<std::vector<std::string>> listed = std::vector<std::string>();
    if (speed_tricks::listingInParts && parts > 1) {
        listed = co_await listInParts(file, size, parts);
    } else {
        UserListWriter users(UserListWriter::Part::whole, static_cast<std::size_t>(size));
        if (auto scanned = scanPasswordFile(*file, users); !scanned) {
            listed = failure(scanned);
        } else {
            listed = std::move(users).take();
        }
    }
    if (!listed) {
        log::line("Error scanning .htpasswd file: " + listed.error());
        http::errorReply(response, 500, "사용자 파일을 스캔할 수 없습니다.");
        co_return;
    }

    response.headers.set("Content-Type", "application/json");
    if (!identity) {
        http::jsonReply(response, 200, std::move(listed).value());
        co_return;
    }
    // The reply and the kept listing hold the same bytes; none are copied.
    auto body = std::make_shared<const std::vector<std::string>>(http::jsonBody(std::move(listed).value()));
    context.KeptReply->keep(*identity, scanBegan, body);
    http::sharedReply(response, 200, std::move(body));
}

}  // namespace quorvane::users
