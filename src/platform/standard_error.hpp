// The process's standard error as the log writes it, and its standard output
// for the few texts the program prints there (its usage and version). Safe
// for concurrent use; the caller orders whole lines.
#pragma once

#include <string_view>

namespace quorvane::platform {

// Writes `text` (UTF-8) whole, in one system write where the system allows,
// so that lines from several writers never interleave. A failure drops the
// text: there is nowhere to report it.
void writeStandardError(std::string_view text);

// Writes `text` (UTF-8) whole to standard output; false when it could not
// all be written (a closed pipe, a full disk).
bool writeStandardOutput(std::string_view text);

}  // namespace quorvane::platform
