// How people on this system ask a command-line program for its usage:
// "--help" and "-h" everywhere, and on Windows also "/?", the convention of
// its own commands. Constant data, safe from any thread.
#pragma once

#include <span>
#include <string_view>

namespace quorvane::platform {

// The spellings, the most common first.
std::span<const std::string_view> helpSpellings();

}  // namespace quorvane::platform
