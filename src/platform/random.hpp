// Random bytes from the system's secure source. Safe for concurrent use.
#pragma once

#include <span>

namespace quorvane::platform {

// Fills `bytes` whole; false when the source failed (then `bytes` holds
// nothing to rely on).
bool fillRandom(std::span<unsigned char> bytes);

}  // namespace quorvane::platform
