// GET "/api/users": the one place where the service reads the password file.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "http/replies.hpp"
#include "log/log.hpp"
#include "platform/file.hpp"
#include "platform/file_identity.hpp"
#include "platform/processors.hpp"
#include "users/handlers.hpp"
#include "users/host_check.hpp"
#include "users/line_range_source.hpp"
#include "users/listing_parts.hpp"
#include "users/password_file_scanner.hpp"
#include "users/user_list_writer.hpp"

namespace quorvane::users {

namespace {

// A password file that is no regular file (a FIFO, a device) has no size to
// go by and may never end; no more than this of it is read.
constexpr std::size_t maxUnsizedRead = maxLineBuffer;

// The open password file, read in order or, when it is a regular file, at
// offsets by the parts of a listing on other threads. It owns the file and
// the path its failure texts name, so it lives as long as its last reader;
// the file is closed when it goes.
class PasswordFileSource final : public ByteSource, public PositionalSource {
public:
    PasswordFileSource(platform::File file, std::string path)
        : file_(std::move(file)),
          path_(std::move(path)),
          unsized_(!file_.status().isRegular && !file_.status().isDirectory),
          left_(unsized_ ? maxUnsizedRead : SIZE_MAX) {}

    const platform::FileStatus& status() const { return file_.status(); }

    // A regular file is on a local disk, so a plain read does not stall the
    // connection's thread for long. A directory fails here on POSIX systems.
    // Any other file is read without waiting: what it holds at the moment,
    // up to maxUnsizedRead, is all there is (a FIFO without a writer is
    // empty).
    Result<std::size_t> read(std::span<char> buffer) override {
        if (left_ == 0) return std::size_t{0};
        Result<std::size_t> got = file_.read(buffer.first(std::min(buffer.size(), left_)));
        if (!got) {
            if (unsized_ && got.kind() == ErrorKind::temporary) return std::size_t{0};
            return failure("read " + path_ + ": " + got.error());
        }
        if (unsized_) left_ -= *got;
        return got;
    }

    // Only for a regular file.
    Result<std::size_t> readAt(std::span<char> buffer, std::uint64_t offset) const override {
        Result<std::size_t> got = file_.readAt(buffer, offset);
        if (!got) return failure("read " + path_ + ": " + got.error());
        return got;
    }

private:
    platform::File file_;
    std::string path_;
    bool unsized_;      // neither a regular file nor a directory
    std::size_t left_;  // bytes still to be read, when unsized_
};

}  // namespace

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
    if (parts > 1) {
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
