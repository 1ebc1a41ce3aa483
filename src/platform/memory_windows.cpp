#include "platform/memory.hpp"

namespace quorvane::platform {

// The C runtime's allocator on Windows sits on the process heap, which
// takes large blocks from the system directly and returns them when freed;
// there is nothing to set.
void returnLargeBlocksToTheSystem() {}

}  // namespace quorvane::platform
