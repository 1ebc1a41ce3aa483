// How a change of the password file would be made at this moment: on a
// staged copy renamed over the file, or in place, with the reason, as the
// start-up line and each change decide it (reasonToChangeInPlace). For the
// health view, which reports it without making a change; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::users {

struct ChangeWay {
    std::string_view Way;               // "staged" or "in place"
    std::optional<std::string> Reason;  // why in place; nothing when staged
};

// Looks at the file at `configuredPath` (links followed) without touching
// it. What only an attempt can tell (a folder the service may not write,
// an attribute a copy cannot carry) is not found here; the change itself
// still falls back to running in place then.
ChangeWay currentChangeWay(const std::string& configuredPath);

}  // namespace quorvane::users
