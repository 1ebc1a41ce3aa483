// The process's allowance of open files (sockets included). Called once by
// main at start-up, before any connection is accepted.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvane::platform {

// Raises the soft limit on open files to the hard limit, so that thousands
// of connections work where the default soft limit is low (often 1,024).
// Returns false when the limit could not be raised; the service then runs
// with the limit it has. Where the platform has no such limit, does nothing.
bool raiseOpenFilesLimit();

// How many files (sockets included) the process may have open at once now;
// nullopt where the platform sets no such limit.
std::optional<std::uint64_t> openFilesLimit();

}  // namespace quorvane::platform
