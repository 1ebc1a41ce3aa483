// Finding an executable on the search path, on POSIX systems. The one rule
// the service adds to the usual search: a program reached through a relative
// entry of the search path is never run, because what it names depends on
// the working directory. Safe for concurrent use; reads only the file system
// (and, for findProgramOnPath, the environment).
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvane::users {

// Looks for `name` in each entry of `searchPath` (entries separated by ":",
// empty entries skipped). A hit is a regular file, symbolic links followed,
// that this process may execute. The first hit through an absolute entry
// wins. After a hit through a relative entry the next hit decides: the same
// file (device and inode) through an absolute entry is used under that
// absolute path; the same file through another relative entry is passed
// over; anything else, or no further hit, refuses the search.
// Returns the path to run, or the failure text ("executable file not found"
// or "... (refused)", both naming `name`).
Result<std::string> findProgram(std::string_view name, std::string_view searchPath);

// findProgram over the PATH of the environment as it is at the moment of the
// call (unset counts as empty).
Result<std::string> findProgramOnPath(std::string_view name);

}  // namespace quorvane::users
