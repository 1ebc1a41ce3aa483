// The local calendar time of a moment, by the system's time-zone rules.
// Safe for concurrent use.
#pragma once

#include <ctime>

namespace quorvane::platform {

std::tm localTime(std::time_t seconds);

}  // namespace quorvane::platform
