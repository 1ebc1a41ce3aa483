#include "users/password_file_change_staging.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "platform/file_replacement.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "speed_tricks.hpp"
#include "users/password_file_change.hpp"
#include "users/password_file_change_worker.hpp"

namespace quorvane::users {

namespace {

// Another program's handle on the file (Windows) is mostly a reader's, open
// for a moment: ten tries over about a second.
constexpr int replaceTries = 10;
constexpr std::chrono::milliseconds replacePause{100};
// Another service's change holds the lock for as long as its htpasswd runs:
// a second for a large file, rarely more. One that holds it for a minute is
// stuck, and this change fails rather than wait without end.
constexpr std::chrono::milliseconds lockPause{20};
constexpr std::chrono::seconds lockPatience{60};

constexpr std::string_view renameReason = "a rename keeps what others see of it";

using Name = std::string (*)(std::string_view, std::span<const unsigned char, 8>);

// A new name in `folder` (with its separator, or empty for the working
// folder) for something of the file named `fileName`.
Result<std::string> newName(const std::string& folder, std::string_view fileName, Name name) {
    std::array<unsigned char, 8> random{};  // the names' 16 hexadecimal digits (staging_plan.hpp)
    if (!platform::fillRandom(random)) return failure("no random bytes for the name of a staged copy");
    return folder + name(fileName, random);
}

// The folders where copies of the file may be: beside it, and the service's
// own for a file whose folder it may not write.
std::array<std::string, 2> copyFolders(const std::string& target) {
    return {platform::splitPath(target).folder, std::string(serviceFolder)};
}

std::vector<platform::DirectoryEntry> entriesOf(const std::string& folder) {
    const Result<platform::File> opened = platform::openFile(folder.empty() ? "." : folder, platform::OpenFor::serving);
    if (!opened) return {};
    auto entries = platform::readDirectory(*opened);
    if (!entries) return {};
    return std::move(entries.value());
}

// Writes the content of a copy whose write-back a crash or a failure cut
// short over the file again, so the file ends as that change left it.
void completeWriteBack(const std::string& copy, const std::string& target) {
    const platform::WriteBack written = platform::writeBack(copy, target);
    if (!written.status) {
        log::line("The password file could not be written again from " + copy + ": " + written.status.error() + "\n");
        return;
    }
    (void)platform::removeFile(copy);
    (void)platform::flushFolderOf(copy);
    log::line("The password file was written again from " + copy + ", whose write-back had been cut short\n");
}

// htpasswd's temporary folder of this process: made once beside the copies
// of the file, emptied after each run, and made anew should another
// service's tidy have removed it meanwhile. Making a new one and removing it
// at every change (mkdir and rmdir, which ext4 takes its time over) has an
// add and a remove on a 1,000-entry file take 0.39 ms beyond the same
// htpasswd runs staged by hand, against 0.25 ms with the kept one (+55.5 %;
// bench/RESULTS.md, tricks' row `kept_tool_folder`).
// It is as private as a new one. It is taken again only when it is still
// the very folder made (its volume and file number; Windows adds a sequence
// number to the file ID, so a folder made again at its name is another) and
// makePrivateFolder still takes it as the service's own (POSIX: owner and
// no link, made 0700 again); anything else at its name gets a new name. It
// holds nothing between changes: what a run leaves in it is removed when
// the run ends. Used under the change lock, by one change at a time, the
// mutex guarding the record alone (the start, the file worker and the stop
// each touch it).
struct KeptToolFolder {
    std::mutex guard;
    std::string path;                             // empty until a change made one
    std::optional<platform::FileIdentity> identity;  // as made; none where the system tells none
};

KeptToolFolder& keptToolFolder() {
    static KeptToolFolder kept;
    return kept;
}

std::string keptToolFolderPath() {
    KeptToolFolder& kept = keptToolFolder();
    const std::lock_guard held(kept.guard);
    return kept.path;
}

std::optional<platform::FileIdentity> folderIdentity(const std::string& path) {
    const Result<platform::File> opened = platform::openFile(path, platform::OpenFor::serving);
    if (!opened) return std::nullopt;
    Result<platform::FileIdentity> identity = platform::identityOf(*opened);
    if (!identity) return std::nullopt;
    return identity.value();
}

bool sameFolder(const platform::FileIdentity& a, const platform::FileIdentity& b) {
    return a.volume == b.volume && a.fileHigh == b.fileHigh && a.fileLow == b.fileLow;
}

// A new private tool folder for copies in `folder` of the file `fileName`.
Result<std::string> newToolFolder(const std::string& folder, std::string_view fileName) {
    Result<std::string> made = newName(folder, fileName, toolFolderName);
    if (!made) return made;
    if (Status folderMade = platform::makePrivateFolder(*made); !folderMade) return failure(folderMade);
    return made;
}

// The tool's folder for copies in `folder` of the file named `fileName`:
// the kept one when it is for them and still the one made, else a new one,
// which is kept from then on (the earlier one is removed).
Result<std::string> toolFolderFor(const std::string& folder, std::string_view fileName) {
    if (!speed_tricks::keptToolFolder) return newToolFolder(folder, fileName);
    KeptToolFolder& kept = keptToolFolder();
    const std::lock_guard held(kept.guard);
    if (!kept.path.empty() && kept.identity) {
        const platform::PathParts parts = platform::splitPath(kept.path);
        if (parts.folder == folder && isToolFolderName(fileName, parts.name)) {
            const std::optional<platform::FileIdentity> now = folderIdentity(kept.path);
            if (now && sameFolder(*now, *kept.identity) && platform::makePrivateFolder(kept.path)) return kept.path;
        }
    }
    Result<std::string> made = newToolFolder(folder, fileName);
    if (!made) return made;
    if (!kept.path.empty()) (void)platform::removeFolder(kept.path);
    kept.path = *made;
    kept.identity = folderIdentity(kept.path);
    return made;
}

// The end of a run for its tool folder: the kept one is emptied, one made
// for the change alone removed.
Status endToolFolder(const std::string& path) {
    return speed_tricks::keptToolFolder ? platform::emptyFolder(path) : platform::removeFolder(path);
}

// What changes cut short left: a copy whose write-back was cut is written
// over the file again; staged copies and htpasswd's temporary folders are
// removed, all but this process's own kept one. Called only under the change
// lock: no live change of any service holds one then (another service's
// kept folder, idle, is made again by its next change). One listing of each
// folder.
void tidyAfterCutChanges(const std::string& target) {
    const std::string name = platform::splitPath(target).name;
    const std::string ownToolFolder = keptToolFolderPath();
    for (const std::string& folder : copyFolders(target)) {
        for (const platform::DirectoryEntry& entry : entriesOf(folder)) {
            // Best effort: one that stays is removed by a later change.
            if (entry.isDirectory) {
                if (isToolFolderName(name, entry.name) && folder + entry.name != ownToolFolder) {
                    (void)platform::removeFolder(folder + entry.name);
                }
            } else if (isPublishingCopyName(name, entry.name)) {
                completeWriteBack(folder + entry.name, target);
            } else if (isStagedCopyName(name, entry.name)) {
                (void)platform::removeFile(folder + entry.name);
            }
        }
    }
}

// Logs the way once per change of way.
void note(const Publishing& publishing) {
    if (recordPublishing(publishing)) log::line(publishingLine(publishing, true));
}

}  // namespace

StagedChange::StagedChange(platform::UniqueHandle lock, std::string configured, std::string target, std::string copy,
                           std::string toolFolder, Publishing publishing)
    : lock_(std::move(lock)), configured_(std::move(configured)), target_(std::move(target)), copy_(std::move(copy)),
      toolFolder_(std::move(toolFolder)), toolPath_(toolPathArgument(copy_.empty() ? configured_ : copy_)),
      publishing_(std::move(publishing)) {}

StagedChange::StagedChange(StagedChange&& other) noexcept
    : lock_(std::move(other.lock_)), configured_(std::move(other.configured_)), target_(std::move(other.target_)),
      copy_(std::exchange(other.copy_, std::string())), toolFolder_(std::exchange(other.toolFolder_, std::string())),
      toolPath_(std::move(other.toolPath_)), publishing_(std::move(other.publishing_)) {}

StagedChange::~StagedChange() {
    if (!copy_.empty()) (void)platform::removeFile(copy_);
    if (!toolFolder_.empty()) (void)endToolFolder(toolFolder_);
}

boost::asio::awaitable<Result<StagedChange>> StagedChange::prepare(std::string configuredPath) {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        Result<StagedChange> prepared = co_await runBlockingFileWork([&configuredPath]() -> Result<StagedChange> {
            const Result<platform::ReplacementTarget> target = platform::inspectReplacementTarget(configuredPath);
            if (!target || !target->exists) return prepareHere(configuredPath, platform::UniqueHandle());
            Result<platform::UniqueHandle> lock = platform::tryLockForChange(target->path);
            if (!lock) return failure(lock);
            return prepareHere(configuredPath, std::move(lock.value()));
        });
        if (prepared || prepared.kind() != ErrorKind::temporary ||
            std::chrono::steady_clock::now() - started > lockPatience) {
            co_return prepared;
        }
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, lockPause);
        co_await pause.async_wait(boost::asio::use_awaitable);
    }
}

Result<StagedChange> StagedChange::prepareHere(const std::string& configuredPath, platform::UniqueHandle lock) {
    const Result<platform::ReplacementTarget> target = platform::inspectReplacementTarget(configuredPath);
    // A file that cannot be examined is left to htpasswd, which says why.
    if (!target) {
        Publishing inPlace{PublishingWay::inPlace, target.error()};
        note(inPlace);
        return StagedChange(std::move(lock), configuredPath, configuredPath, {}, {}, std::move(inPlace));
    }
    // Made meanwhile: taken again with its lock.
    if (target->exists && !lock) return failure(ErrorKind::temporary, "the file appeared while its lock was taken");
    if (lock) tidyAfterCutChanges(target->path);
    if (const auto refusal = reasonToRefuse(target.value())) {
        note(Publishing{PublishingWay::refused, *refusal});
        return failure(ErrorKind::accessDenied, *refusal);
    }
    Publishing inPlace{PublishingWay::inPlace, reasonToChangeInPlace(target.value()).value_or(std::string())};
    if (!inPlace.reason.empty()) {
        note(inPlace);
        return StagedChange(std::move(lock), configuredPath, target->path, {}, {}, std::move(inPlace));
    }
    inPlace.reason = "the file does not exist";  // should it vanish while the copy is made

    const std::string fileName = platform::splitPath(target->path).name;
    const std::string beside = platform::splitPath(target->path).folder;
    Publishing publishing{PublishingWay::rename, std::string(renameReason)};
    std::string copy;
    if (const auto reason = reasonToWriteBack(target.value())) {
        publishing = Publishing{PublishingWay::writeBack, *reason};
    } else {
        Result<std::string> path = newName(beside, fileName, stagedCopyName);
        if (!path) return failure(path);
        const Status made = platform::makeReplacementCopy(target->path, *path);
        if (made) {
            copy = std::move(path.value());
        } else if (made.kind() == ErrorKind::notFound) {
            note(inPlace);
            return StagedChange(std::move(lock), configuredPath, target->path, {}, {}, std::move(inPlace));
        } else if (made.kind() == ErrorKind::accessDenied) {
            publishing = Publishing{PublishingWay::writeBack, made.error()};
        } else {
            return failure(made);
        }
    }
    if (copy.empty()) {
        // A working copy: only its content goes back into the file. Beside
        // the file where the folder allows it, else in the service's own.
        Result<std::string> path = newName(beside, fileName, stagedCopyName);
        if (!path) return failure(path);
        Status made = platform::makeWorkingCopy(target->path, *path);
        if (!made && made.kind() == ErrorKind::accessDenied) {
            const std::string own(serviceFolder.substr(0, serviceFolder.size() - 1));
            if (Status folder = platform::makePrivateFolder(own); !folder) {
                return failure("no folder for the staged copy: " + folder.error());
            }
            path = newName(std::string(serviceFolder), fileName, stagedCopyName);
            if (!path) return failure(path);
            made = platform::makeWorkingCopy(target->path, *path);
        }
        if (!made) {
            if (made.kind() != ErrorKind::notFound) return failure(made);
            note(inPlace);
            return StagedChange(std::move(lock), configuredPath, target->path, {}, {}, std::move(inPlace));
        }
        copy = std::move(path.value());
    }

    // htpasswd writes a whole copy of the hashes to its temporary folder:
    // the service's own beside the copy, emptied when the run ends.
    Result<std::string> toolFolder = toolFolderFor(platform::splitPath(copy).folder, fileName);
    if (!toolFolder) {
        (void)platform::removeFile(copy);
        return failure("no private temporary folder for htpasswd: " + toolFolder.error());
    }
    note(publishing);
    return StagedChange(std::move(lock), configuredPath, target->path, std::move(copy), std::move(toolFolder.value()),
                        std::move(publishing));
}

std::vector<std::string> StagedChange::toolEnvironment() const {
    if (toolFolder_.empty()) return {};
    // TMPDIR is what htpasswd's library asks first; TMP and TEMP on Windows.
    return {"TMPDIR=" + toolFolder_, "TMP=" + toolFolder_, "TEMP=" + toolFolder_};
}

boost::asio::awaitable<void> StagedChange::endRun() {
    if (toolFolder_.empty()) co_return;
    (void)co_await runBlockingFileWork([this] { return endToolFolder(toolFolder_); });
    toolFolder_.clear();
}

std::string StagedChange::asConfigured(std::string output) const {
    if (toolPath_ == configured_) return output;
    return replaceAll(std::move(output), toolPath_, configured_);
}

Status StagedChange::writeBackHere() {
    if (Status flushed = platform::flushFile(copy_); !flushed) return flushed;
    // Under the marked name before the first byte of the file changes: a
    // crash in the write leaves it for the next start to write again.
    const platform::PathParts parts = platform::splitPath(copy_);
    Result<std::string> marked = newName(parts.folder, platform::splitPath(target_).name, publishingCopyName);
    if (!marked) return failure(marked);
    if (Status renamed = platform::renameInFolder(copy_, *marked); !renamed) return renamed;
    copy_ = marked.value();
    const platform::WriteBack written = platform::writeBack(copy_, target_);
    if (written.status) {
        (void)platform::removeFile(copy_);
        (void)platform::flushFolderOf(copy_);
        copy_.clear();
        return success();
    }
    // Untouched, the file is as it was and the destructor drops the copy.
    if (!written.touched) return written.status;
    const std::string kept = std::exchange(copy_, std::string());
    return failure(written.status.error() + " (the file may be partly written; the change is completed from " + kept +
                   " before the next change or start)");
}

boost::asio::awaitable<Status> StagedChange::publish() {
    if (copy_.empty()) co_return success();
    if (publishing_.way == PublishingWay::writeBack) {
        co_return co_await runBlockingFileWork([this] { return writeBackHere(); });
    }
    bool flushed = false;
    for (int attempt = 1;; ++attempt) {
        // The flushes and the rename in one call: inline on the file worker,
        // where changePasswordFile runs the change.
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
        if (published) co_return published;
        if (published.kind() == ErrorKind::unsupported ||
            (published.kind() == ErrorKind::temporary && attempt == replaceTries)) {
            publishing_ = Publishing{PublishingWay::writeBack,
                                     "the system refused to rename a copy over it (" + published.error() + ")"};
            note(publishing_);
            co_return co_await runBlockingFileWork([this] { return writeBackHere(); });
        }
        if (published.kind() != ErrorKind::temporary) co_return published;
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, replacePause);
        co_await pause.async_wait(boost::asio::use_awaitable);
    }
}

namespace {

// The way a change would take now, judged with a trial copy without
// content (what the folder and the file system allow).
Publishing judgeAtStart(const platform::ReplacementTarget& target) {
    if (const auto refusal = reasonToRefuse(target)) return {PublishingWay::refused, *refusal};
    if (const auto reason = reasonToChangeInPlace(target)) return {PublishingWay::inPlace, *reason};
    if (const auto reason = reasonToWriteBack(target)) return {PublishingWay::writeBack, *reason};
    const Result<std::string> copy =
        newName(platform::splitPath(target.path).folder, platform::splitPath(target.path).name, stagedCopyName);
    const Status made = copy ? platform::makeReplacementCopy(target.path, copy.value(), false) : Status(failure(copy));
    if (made) {
        (void)platform::removeFile(copy.value());
    } else if (made.kind() == ErrorKind::accessDenied) {
        return {PublishingWay::writeBack, made.error()};
    } else if (made.kind() == ErrorKind::notFound) {
        return {PublishingWay::inPlace, "the file does not exist"};
    }
    return {PublishingWay::rename, std::string(renameReason)};
}

}  // namespace

void endStagedChanges() {
    KeptToolFolder& kept = keptToolFolder();
    const std::lock_guard held(kept.guard);
    if (kept.path.empty()) return;
    (void)platform::removeFolder(kept.path);
    kept.path.clear();
}

void prepareStagedChanges(const std::string& configuredPath) {
    Publishing publishing;
    const Result<platform::ReplacementTarget> target = platform::inspectReplacementTarget(configuredPath);
    if (!target) {
        publishing = {PublishingWay::inPlace, target.error()};
    } else {
        // Leftovers go only under the lock: another service's change may be
        // under way on the same file.
        bool locked = !target->exists;
        Result<platform::UniqueHandle> lock = platform::UniqueHandle();
        for (const auto started = std::chrono::steady_clock::now(); target->exists;) {
            lock = platform::tryLockForChange(target->path);
            if (lock) {
                locked = true;
                break;
            }
            if (lock.kind() != ErrorKind::temporary || std::chrono::steady_clock::now() - started > lockPatience) break;
            std::this_thread::sleep_for(lockPause);
        }
        if (locked) tidyAfterCutChanges(target->path);
        publishing = judgeAtStart(target.value());
    }
    recordPublishing(publishing);
    // The administrator learns at start-up how changes will reach the file,
    // whichever way it is; later lines come only when the way changes.
    log::line(publishingLine(publishing, false));
}

}  // namespace quorvane::users
