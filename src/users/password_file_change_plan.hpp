// Part of the password-file change (password_file_change.hpp).
// The decisions behind a staged change of the password file, apart from the
// file operations that carry them out (password_file_change_staging.hpp): whether a change
// may run on a copy and how it is published, what the copies are called,
// and how a path reaches htpasswd. Pure functions, safe for concurrent use,
// and the record of the way changes are published now.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_replacement.hpp"

namespace quorvane::users {

// Why a change must run in place as htpasswd does it, with no copy at all:
// a file that does not exist (htpasswd then says why it cannot change it)
// or is no regular file. Nothing when a copy serves.
std::optional<std::string> reasonToChangeInPlace(const platform::ReplacementTarget& target);

// Why no change may be made to the file at all: it is append-only or
// immutable (chattr +a, +i), which htpasswd could not change either.
std::optional<std::string> reasonToRefuse(const platform::ReplacementTarget& target);

// Why renaming a copy over `target` would change what others see, so that
// the finished copy must be written back into the file itself: it has more
// than one hard link, it is a mount point or on another mount than its
// folder, or it is read-only (Windows). What can be told before a copy is
// tried; nothing when a rename may serve.
std::optional<std::string> reasonToWriteBack(const platform::ReplacementTarget& target);

// How changes reach the password file.
enum class PublishingWay {
    rename,     // a staged copy renamed over the file
    writeBack,  // a staged copy written back into the file itself
    inPlace,    // htpasswd on the file itself (no file yet)
    refused,    // none: the file may not be changed
};

struct Publishing {
    PublishingWay way = PublishingWay::rename;
    std::string reason;  // why this way
};

// The log line that tells the way, "Changes to the password file are
// published by ...: REASON" (with "now" when it `changed` while serving).
std::string publishingLine(const Publishing& publishing, bool changed);

// Records the way the latest change (or the start-up) was judged to take;
// true when it differs from the one recorded before (or none was), so the
// caller logs it once per change of way. Safe from any thread.
bool recordPublishing(const Publishing& publishing);

// The way's name for reports: "rename", "write-back", "in place", "refused".
std::string_view publishingWayName(PublishingWay way);

// The way recorded last with its reason, nothing before the first judgement.
// For reports on the service's health; safe from any thread.
std::optional<Publishing> currentPublishing();

// The name of a staged copy of the file named `fileName` in the same
// folder: a leading dot (hidden, and no user's file by accident), the name,
// and a random part from `random`: ".users.htpasswd.staged-0123456789abcdef".
std::string stagedCopyName(std::string_view fileName, std::span<const unsigned char, 8> random);

// Whether `entry`, a name in the folder of the file named `fileName`, is a
// staged copy of it in the form of stagedCopyName.
bool isStagedCopyName(std::string_view fileName, std::string_view entry);

// The name a finished copy takes while it is written back into the file,
// ".users.htpasswd.publishing-0123456789abcdef": one found at start-up is
// written over the file again, since that write may have been cut.
std::string publishingCopyName(std::string_view fileName, std::span<const unsigned char, 8> random);
bool isPublishingCopyName(std::string_view fileName, std::string_view entry);

// The name of htpasswd's private temporary folder during one run,
// ".users.htpasswd.tool-0123456789abcdef".
std::string toolFolderName(std::string_view fileName, std::span<const unsigned char, 8> random);
bool isToolFolderName(std::string_view fileName, std::string_view entry);

// The service's own folder, in its working folder, for staged copies of a
// file whose folder the service may not write.
inline constexpr std::string_view serviceFolder = ".quorvane-changes/";

// The path as htpasswd must receive it: a relative path that begins with
// "-" gets "./" put first, so the tool takes it for a path, not an option.
std::string toolPathArgument(std::string path);

// `text` with every occurrence of `from` (non-empty) replaced by `to`.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace quorvane::users
