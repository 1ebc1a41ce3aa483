// Part of the password-file change (password_file_change.hpp).
// How a change of the password file would be published at this moment, with
// the reason, as each change decides it (password_file_change_plan.hpp): a staged copy
// renamed over the file, written back into it, htpasswd on the file itself
// (no file yet), or no change at all (append-only or immutable). For the
// health view, which reports it without making a change; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::users {

struct ChangeWay {
    std::string_view Way;               // "rename", "write-back", "in place" or "refused"
    std::optional<std::string> Reason;  // why that way; nothing for a plain rename
};

// Looks at the file at `configuredPath` (links followed) without touching
// it. What only a trial copy can tell (a folder the service may not write,
// an attribute a copy cannot carry) is taken from the latest change's
// judgement.
ChangeWay currentChangeWay(const std::string& configuredPath);

}  // namespace quorvane::users
