// Finding an executable on the search path. The one rule the service adds to
// the platform's usual search: a program reached through the working
// directory or a relative entry of the search path is never run, because
// what it names depends on the working directory. Safe for concurrent use;
// reads only the file system and the environment.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvane::platform {

// Looks for `name` through each entry of `searchPath`, in order, the
// platform's way:
// - POSIX: entries separated by ":", empty ones skipped; a hit is a regular
//   file, symbolic links followed, that this process may execute; absolute
//   entries begin with "/".
// - Windows: the working directory first unless the environment defines
//   NoDefaultCurrentDirectoryInExePath; then entries separated by ";", empty
//   ones skipped, surrounding quotes removed; the name is tried with each
//   extension of PATHEXT in order (".com;.exe;.bat;.cmd" when unset), never
//   bare; drive-letter ("C:\") and UNC ("\\server\") entries are absolute.
// The first hit through an absolute entry wins. After a hit through a
// relative entry the next hit decides: the very same file (same device and
// file number, not the same path text) through an absolute entry is used
// under that absolute path; the same file through another relative entry is
// passed over; anything else, or no further hit, refuses the search.
// Returns the path to run, or the failure text ("exec: "NAME": executable
// file not found in $PATH" (%PATH% on Windows), or "... (refused)").
Result<std::string> findProgram(std::string_view name, std::string_view searchPath);

// findProgram over the PATH of the environment as it is at the moment of the
// call (unset counts as empty).
Result<std::string> findProgramOnPath(std::string_view name);

}  // namespace quorvane::platform
