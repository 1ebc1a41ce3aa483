#include "platform/memory.hpp"

namespace quorvane::platform {

// The C runtime's allocator on Windows sits on the process heap, which
// takes large blocks from the system directly and returns them when freed;
// there is nothing to set.
void returnLargeBlocksToTheSystem() {}

// Large pages on Windows need a privilege that a service should not ask for,
// and they are never paged out; ordinary pages it is.
void preferLargePages(void*, std::size_t) {}

std::size_t largePageCapacity(std::size_t size) { return size; }

}  // namespace quorvane::platform
