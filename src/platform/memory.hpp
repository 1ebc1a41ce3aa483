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

// The capacity to allocate for a block of at least `size` bytes (1 MiB or
// more) so that the mapping the allocator takes for it from the system is a
// whole number of large pages (2 MiB on x86-64), which the system then
// places on a large-page boundary: at least `size`, less than one large page
// more. `size` itself where nothing is gained.
std::size_t largePageCapacity(std::size_t size);

// Asks the system to back the block [data, data + size) with large pages
// when its pages are first written, so filling a block of many megabytes
// costs a few page faults rather than one per 4 KiB. The whole large-page
// stretches inside the block count, and so do the large pages it starts or
// ends in when only the allocator's few bytes of bookkeeping lie beyond it
// there (a block of largePageCapacity that has a mapping of its own). The
// one it starts in already holds the allocator's header, so it stays in
// small pages, which are all faulted in by this call rather than one fault
// each. A hint for memory the caller owns and has not written yet: where the
// system has no such pages or declines, nothing changes. Safe from any
// thread.
void preferLargePages(void* data, std::size_t size);

}  // namespace quorvane::platform
