#include "platform/open_files_limit.hpp"

namespace quorvane::platform {

// Windows has no per-process limit on sockets or file handles that a process
// could raise itself; the C runtime's stdio limit does not apply to them.
bool raiseOpenFilesLimit() { return true; }

std::optional<std::uint64_t> openFilesLimit() { return std::nullopt; }

}  // namespace quorvane::platform
