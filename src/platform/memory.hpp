// Allocator settings the service needs on this platform.
#pragma once

#include <cstddef>

namespace quorvane::platform {

// Large blocks (request heads near the 1 MiB limit, big bodies, long
// listings) get mappings of their own and go back to the system when freed,
// so a burst of them leaves no lasting growth in the allocator's per-thread
// pools.
// Called once by main before any other thread exists.
void returnLargeBlocksToTheSystem();

}  // namespace quorvane::platform
