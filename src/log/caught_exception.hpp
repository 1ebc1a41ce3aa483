// The log line for an exception stopped at one of the places that keep the
// service running (a connection, a worker thread). Safe from any thread.
#pragma once

#include <string_view>

namespace quorvane::log {

// Writes one line: `where`, ": ", and the what() text of the exception being
// handled, or "an exception that is not a std::exception". Call it only
// inside a catch block. Never throws; a line it cannot build is dropped.
void caughtException(std::string_view where) noexcept;

}  // namespace quorvane::log
