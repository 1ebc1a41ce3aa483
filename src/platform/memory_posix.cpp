#include "platform/memory.hpp"

#include <malloc.h>

namespace quorvane::platform {

void returnLargeBlocksToTheSystem() {
    // A fixed threshold also stops glibc from raising it after the first
    // large free, which is what lets freed megabyte blocks linger in the heap.
    constexpr int threshold = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, threshold);
}

}  // namespace quorvane::platform
