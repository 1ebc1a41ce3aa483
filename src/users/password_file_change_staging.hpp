// Part of the password-file change (password_file_change.hpp), which alone
// uses it. One change of the password file made on a staged copy: htpasswd changes a
// copy, and only a change it reports done is published, so a failed or cut
// run leaves the file as it was. Publishing renames the copy over the file
// where a rename keeps what others see, so readers and crashes see the old
// file or the new one. Where it would not (more than one hard link, a mount
// point, a folder the service may not write, an owner, group, mode,
// attribute or flag a copy cannot carry, a file the system will not replace
// by a rename), the finished copy is written back into the file itself: the
// space reserved first, the whole content written from the start, the file
// cut to its length and flushed. Readers may see a mix of old and new bytes
// during that write; a crash in it is repaired from the copy, kept under a
// marked name until the write is done and written again before the next
// change or start. Only where no file exists yet does htpasswd change the
// path itself. The way is judged at every change.
//
// A change holds the lock every Quorvane takes for this file
// (platform/files.hpp) from making the copy until the publish ends;
// copies an earlier, cut change left are removed under it, so no service
// removes another's working copy. For the add and remove handlers, which
// hold the password-file lock alone for the whole change; each object is
// used from one coroutine.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "platform/handle.hpp"
#include "users/password_file_change_plan.hpp"

namespace quorvane::users {

class StagedChange {
public:
    // Takes the lock, completes a write-back a crash cut short, removes
    // staged copies an earlier, cut change left, judges the way of
    // publishing (logging it when it changed), then makes the copy and a
    // private temporary folder for htpasswd beside it (the process's own,
    // kept from one change to the next, empty between them). Fails when the file
    // may not be changed (append-only, immutable), the lock stays taken by
    // another process for a minute, or making the copy failed (no space
    // left, an input/output error); nothing is left behind then. The file
    // work runs on the blocking file worker, not the caller's thread.
    static boost::asio::awaitable<Result<StagedChange>> prepare(std::string configuredPath);

    StagedChange(StagedChange&& other) noexcept;
    StagedChange& operator=(StagedChange&&) = delete;
    StagedChange(const StagedChange&) = delete;
    StagedChange& operator=(const StagedChange&) = delete;
    // Removes the copy unless published (the file stays as it was) and
    // empties the tool's folder unless the run's end did. Then releases the
    // lock.
    ~StagedChange();

    // Whether the change runs on a copy.
    bool staged() const { return !copy_.empty(); }

    // The path to hand to htpasswd in place of the file's: the copy's, or
    // the configured one (a leading "-" made harmless either way).
    const std::string& toolPath() const { return toolPath_; }

    // "NAME=VALUE" entries for htpasswd's environment: its temporary files
    // (TMPDIR, TMP, TEMP) in the private folder of this change. Empty for a
    // change in place.
    std::vector<std::string> toolEnvironment() const;

    // The change lock, for htpasswd to hold as well while it runs: should the
    // service die during the run, the tool it started keeps the lock until it
    // ends, so no change of another instance, and no tidy of what changes
    // left, begins while it still works on the copy and in its folder.
    // noHandle when there is no file to lock yet.
    platform::NativeHandle changeLock() const { return lock_.get(); }

    // Empties the tool's temporary folder of what the run left in it, on
    // the blocking file worker (the folder stays for the next change). Call
    // after the run, whatever its end.
    boost::asio::awaitable<void> endRun();

    // The tool's output as if it had worked on the configured path: every
    // mention of toolPath() becomes the configured path.
    std::string asConfigured(std::string output) const;

    // Publishes the copy in the way judged, falling back to writing back
    // when the system refuses the rename (a mount point; on Windows a file
    // another program holds open without sharing for about a second, or a
    // volume that refuses). A change in place has nothing to do. Call once,
    // after the tool reported the change done. On a failure the file is as
    // it was, unless the text says that the write-back was cut (the change
    // is then completed before the next change). A failure to flush the
    // folder after a rename is reported too, though the change is then
    // visible. The file work runs on the blocking file worker.
    boost::asio::awaitable<Status> publish();

private:
    StagedChange(platform::UniqueHandle lock, std::string configured, std::string target, std::string copy,
                 std::string toolFolder, Publishing publishing);
    static Result<StagedChange> prepareHere(const std::string& configuredPath, platform::UniqueHandle lock);
    Status writeBackHere();

    platform::UniqueHandle lock_;  // released last
    std::string configured_;
    std::string target_;      // the file itself, links followed
    std::string copy_;        // empty for a change in place and once published
    std::string toolFolder_;  // htpasswd's temporary folder, empty once emptied
    std::string toolPath_;
    Publishing publishing_;
};

}  // namespace quorvane::users
