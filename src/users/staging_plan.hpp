// The decisions behind a staged change of the password file, apart from the
// file operations that carry them out (staged_change.hpp): whether a change
// may run on a copy, what the copy is called, and how a path reaches
// htpasswd. Pure functions, safe for concurrent use.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_replacement.hpp"

namespace quorvane::users {

// Why renaming a copy over `target` would change what others see, so that a
// change must run in place as htpasswd does it; nothing when a copy serves.
// Covers what can be told before a copy is tried: a file that does not
// exist, is no regular file, has more than one hard link or is read-only
// (Windows).
std::optional<std::string> reasonToChangeInPlace(const platform::ReplacementTarget& target);

// The name of a staged copy of the file named `fileName` in the same
// folder: a leading dot (hidden, and no user's file by accident), the name,
// and a random part from `random`: ".users.htpasswd.staged-0123456789abcdef".
std::string stagedCopyName(std::string_view fileName, std::span<const unsigned char, 8> random);

// Whether `entry`, a name in the folder of the file named `fileName`, is a
// staged copy of it in the form of stagedCopyName.
bool isStagedCopyName(std::string_view fileName, std::string_view entry);

// The path as htpasswd must receive it: a relative path that begins with
// "-" gets "./" put first, so the tool takes it for a path, not an option.
std::string toolPathArgument(std::string path);

// `text` with every occurrence of `from` (non-empty) replaced by `to`.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace quorvane::users
