// GET "/api/password-file": the health view of the password file (see
// password_file_health.hpp), read as the listing reads the file.

#include <memory>
#include <string>
#include <utility>

#include "http/replies.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "speed_tricks.hpp"
#include "users/handlers.hpp"
#include "users/host_check.hpp"
#include "users/listing_parts.hpp"
#include "users/password_file_change_way.hpp"
#include "users/password_file_health.hpp"
#include "users/password_file_source.hpp"

namespace quorvane::users {

boost::asio::awaitable<void> getPasswordFile(const HandlerContext& context, http::Response& response,
                                             http::Request& request) {
    // The listing's order: the Host name before the lock, the lock before
    // the file, the file closed before the lock is released.
    if (refuseForeignHost(context, request, response)) co_return;
    auto guard = co_await context.Lock->acquireShared();

    const std::string& path = context.HtpasswdPath;
    const HealthSettings settings{context.NewPasswordHash, currentChangeWay(path)};
    Result<platform::File> opened = platform::openFile(path, platform::OpenFor::reading);
    if (!opened) {
        // No file yet: no entries yet, as the listing's "[]".
        if (opened.kind() == ErrorKind::notFound) {
            response.headers.set("Content-Type", "application/json");
            http::jsonReply(response, 200, healthReport({}, {}, settings));
            co_return;
        }
        log::line("Error opening .htpasswd file: open " + path + ": " + opened.error());
        http::errorReply(response, 500, "사용자 파일을 읽을 수 없습니다.");
        co_return;
    }
    auto file = std::make_shared<PasswordFileSource>(std::move(*opened), path);

    const std::uint64_t size = file->status().isRegular ? static_cast<std::uint64_t>(file->status().size) : 0;
    // In parts, and the repeated names searched shard by shard, on helper
    // threads: the health view of 1,000,000 entries in 25.49 ms, against
    // 46.27 ms in one pass (+81.8 %; bench/RESULTS.md, tricks' row
    // `health_parts`).
    const std::size_t parts = speed_tricks::healthInParts ? partCount(size, platform::usableProcessors()) : 1;
    Result<std::vector<PasswordFileTally>> tallied = co_await tallyPasswordFile(file, *file, size, parts);
    if (!tallied) {
        log::line("Error scanning .htpasswd file: " + tallied.error());
        http::errorReply(response, 500, "사용자 파일을 스캔할 수 없습니다.");
        co_return;
    }
    auto tallies = std::make_shared<const std::vector<PasswordFileTally>>(std::move(*tallied));
    const std::vector<DuplicateName> duplicates = co_await findDuplicateNames(tallies, parts > 1);

    response.headers.set("Content-Type", "application/json");
    http::jsonReply(response, 200, healthReport(*tallies, duplicates, settings));
}

}  // namespace quorvane::users
