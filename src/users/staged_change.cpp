#include "users/staged_change.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "platform/file.hpp"
#include "platform/file_replacement.hpp"
#include "platform/random.hpp"
#include "users/blocking_file_work.hpp"
#include "users/staging_plan.hpp"

namespace quorvane::users {

namespace {

// Another program's handle on the file (Windows) is mostly a reader's, open
// for a moment: ten tries over about a second.
constexpr int replaceTries = 10;
constexpr std::chrono::milliseconds replacePause{100};

// Copies of the file that a change cut short by a crash left in its folder.
void removeLeftovers(const std::string& target) {
    const platform::PathParts parts = platform::splitPath(target);
    const Result<platform::File> folder =
        platform::openFile(parts.folder.empty() ? "." : parts.folder, platform::OpenFor::serving);
    if (!folder) return;
    const auto entries = platform::readDirectory(*folder);
    if (!entries) return;
    for (const platform::DirectoryEntry& entry : entries.value()) {
        if (!entry.isDirectory && isStagedCopyName(parts.name, entry.name)) {
            // Best effort: one that stays is removed by a later change.
            (void)platform::removeFile(parts.folder + entry.name);
        }
    }
}

Result<std::string> newCopyPath(const std::string& target) {
    std::array<unsigned char, 8> random{};
    if (!platform::fillRandom(random)) return failure("no random bytes for the name of a staged copy");
    const platform::PathParts parts = platform::splitPath(target);
    return parts.folder + stagedCopyName(parts.name, random);
}

// Whether a failure to make the copy means the change runs in place.
bool runsInPlace(const Status& made) {
    return made.kind() == ErrorKind::accessDenied || made.kind() == ErrorKind::notFound;
}

}  // namespace

StagedChange::StagedChange(std::string configured, std::string target, std::string copy)
    : configured_(std::move(configured)), target_(std::move(target)), copy_(std::move(copy)),
      toolPath_(toolPathArgument(copy_.empty() ? configured_ : copy_)) {}

StagedChange::StagedChange(StagedChange&& other) noexcept
    : configured_(std::move(other.configured_)), target_(std::move(other.target_)),
      copy_(std::exchange(other.copy_, std::string())), toolPath_(std::move(other.toolPath_)) {}

StagedChange::~StagedChange() {
    if (!copy_.empty()) (void)platform::removeFile(copy_);
}

boost::asio::awaitable<Result<StagedChange>> StagedChange::prepare(std::string configuredPath) {
    co_return co_await runBlockingFileWork([&configuredPath] { return prepareHere(configuredPath); });
}

Result<StagedChange> StagedChange::prepareHere(const std::string& configuredPath) {
    const Result<platform::ReplacementTarget> target = platform::inspectReplacementTarget(configuredPath);
    // A file that cannot be examined is left to htpasswd, which says why.
    if (!target) return StagedChange(configuredPath, configuredPath, std::string());
    removeLeftovers(target->path);
    if (reasonToChangeInPlace(target.value())) return StagedChange(configuredPath, target->path, std::string());

    Result<std::string> copy = newCopyPath(target->path);
    if (!copy) return failure(copy);
    const Status made = platform::makeReplacementCopy(target->path, *copy);
    if (!made) {
        if (runsInPlace(made)) return StagedChange(configuredPath, target->path, std::string());
        return failure(made);
    }
    return StagedChange(configuredPath, target->path, std::move(*copy));
}

std::string StagedChange::asConfigured(std::string output) const {
    if (toolPath_ == configured_) return output;
    return replaceAll(std::move(output), toolPath_, configured_);
}

boost::asio::awaitable<Status> StagedChange::publish() {
    if (copy_.empty()) co_return success();
    bool flushed = false;
    for (int attempt = 1;; ++attempt) {
        // One trip to the file worker does the flushes and the rename: each
        // trip hands the change to another thread and back, which an add on
        // a 1,000-entry file notices (about 0.1 ms a trip).
        Status published = co_await runBlockingFileWork([this, &flushed]() -> Status {
            if (!flushed) {
                if (Status copyFlushed = platform::flushFile(copy_); !copyFlushed) return copyFlushed;
                flushed = true;
            }
            if (Status replaced = platform::replaceByCopy(copy_, target_); !replaced) return replaced;
            copy_.clear();
            if (Status folderFlushed = platform::flushFolderOf(target_); !folderFlushed) {
                return failure(folderFlushed.error() + " (the change is made but may not survive a crash)");
            }
            return success();
        });
        if (published || published.kind() != ErrorKind::temporary || attempt == replaceTries) co_return published;
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, replacePause);
        co_await pause.async_wait(boost::asio::use_awaitable);
    }
}

void prepareStagedChanges(const std::string& configuredPath) {
    std::optional<std::string> reason;
    const Result<platform::ReplacementTarget> target = platform::inspectReplacementTarget(configuredPath);
    if (!target) {
        reason = target.error();
    } else {
        removeLeftovers(target->path);
        reason = reasonToChangeInPlace(target.value());
        if (!reason) {
            // A trial copy without content: what the folder and the file
            // system allow now.
            const Result<std::string> copy = newCopyPath(target->path);
            const Status made = copy ? platform::makeReplacementCopy(target->path, copy.value(), false) : Status(failure(copy));
            if (made) {
                (void)platform::removeFile(copy.value());
            } else if (runsInPlace(made)) {
                reason = made.error();
            }
        }
    }
    if (reason) log::line("Changes to the password file run in place, not on a staged copy: " + *reason + "\n");
}

}  // namespace quorvane::users
