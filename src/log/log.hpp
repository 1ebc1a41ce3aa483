// The service's one logger: every line goes to standard error, prefixed with
// the local date and time ("2026/12/20 06:16:32 "), with a line feed added
// only when the message lacks one. Each line is one write(2), so lines from
// concurrent requests never interleave. Safe to call from any thread.
#pragma once

#include <string_view>

namespace quorvane::log {

// Writes one line.
void line(std::string_view message);

// Writes one line and ends the process with exit status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace quorvane::log
