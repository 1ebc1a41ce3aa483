// One change of the password file made on a staged copy: htpasswd changes a
// copy made beside the file, and only a change it reports done is flushed
// and renamed over the file, so readers and crashes see the old file or the
// new one, and a failed or cut run leaves the file as it was. Where renaming
// a copy would change what others see (see reasonToChangeInPlace; also a
// folder the service may not write, or an owner, group, mode or attribute a
// copy cannot carry), the change runs in place on the file itself. For the
// add and remove handlers, which hold the password-file lock alone for the
// whole change; each object is used from one coroutine.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace quorvane::users {

class StagedChange {
public:
    // Removes staged copies an earlier, cut change left beside the file,
    // then makes the copy, or decides on a change in place. Fails only when
    // making the copy failed in a way a change in place would not escape
    // (no space left, an input/output error); nothing is left behind then.
    // The file work runs on the blocking file worker, not the caller's
    // thread.
    static boost::asio::awaitable<Result<StagedChange>> prepare(std::string configuredPath);

    StagedChange(StagedChange&& other) noexcept;
    StagedChange& operator=(StagedChange&&) = delete;
    StagedChange(const StagedChange&) = delete;
    StagedChange& operator=(const StagedChange&) = delete;
    // Removes the copy unless it was published: the file stays as it was.
    ~StagedChange();

    // Whether the change runs on a copy.
    bool staged() const { return !copy_.empty(); }

    // The path to hand to htpasswd in place of the file's: the copy's, or
    // the configured one (a leading "-" made harmless either way).
    const std::string& toolPath() const { return toolPath_; }

    // The tool's output as if it had worked on the configured path: every
    // mention of toolPath() becomes the configured path.
    std::string asConfigured(std::string output) const;

    // Flushes the copy, renames it over the file and flushes the folder; a
    // change in place has nothing to do. Call once, after the tool reported
    // the change done. A file another program holds open without sharing
    // (Windows) is tried again for about a second. On failure before the
    // rename the file is as it was; a failure to flush the folder after it
    // is reported too, though the change is then visible. The flushes and
    // the rename run on the blocking file worker.
    boost::asio::awaitable<Status> publish();

private:
    StagedChange(std::string configured, std::string target, std::string copy);
    static Result<StagedChange> prepareHere(const std::string& configuredPath);

    std::string configured_;
    std::string target_;  // the file itself, links followed
    std::string copy_;    // empty for a change in place and once published
    std::string toolPath_;
};

// At start-up: removes staged copies a crash left beside the file, and
// logs one line when changes would now run in place, with the reason
// (checked again at every change, since the file may appear later).
void prepareStagedChanges(const std::string& configuredPath);

}  // namespace quorvane::users
