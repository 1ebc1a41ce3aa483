// Allocator settings and hints the service needs on this platform.
#pragma once

#include <cstddef>

namespace quorvane::platform {

// Large blocks (request heads near the 1 MiB limit, big bodies, long
// listings) get mappings of their own and go back to the system when freed,
// so a burst of them leaves no lasting growth in the allocator's per-thread
// pools.
// Called once by main before any other thread exists.
void returnLargeBlocksToTheSystem();

// Asks the system to back the whole large-page stretches (2 MiB on x86-64)
// inside [data, data + size) with large pages when they are first written,
// so filling a block of many megabytes costs a few page faults rather than
// one per 4 KiB. A hint for memory the caller owns and has not written yet:
// where the system has no such pages or declines, nothing changes. Safe from
// any thread.
void preferLargePages(void* data, std::size_t size);

}  // namespace quorvane::platform
