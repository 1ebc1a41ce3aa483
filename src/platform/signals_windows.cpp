#include "platform/signals.hpp"

namespace quorvane::platform {

// Windows has no broken-pipe signal: a write to a closed socket or pipe
// fails with an error code, which the callers handle.
void ignoreBrokenPipe() {}

}  // namespace quorvane::platform
