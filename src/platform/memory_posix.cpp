#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace quorvane::platform {

void returnLargeBlocksToTheSystem() {
    // A fixed threshold also stops glibc from raising it after the first
    // large free, which is what lets freed megabyte blocks linger in the heap.
    constexpr int threshold = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, threshold);
}

namespace {

constexpr std::uintptr_t largePage = 2 * 1024 * 1024;
// More than the allocator's bookkeeping around a block of its own mapping
// (glibc: a 16-byte header before it; a string adds its terminator), far
// less than a page.
constexpr std::uintptr_t ownMappingSlack = 64;

}  // namespace

std::size_t largePageCapacity(std::size_t size) {
    // Linux places an anonymous mapping of a whole number of large pages on
    // a large-page boundary; glibc maps a large block with its header in
    // whole pages.
    return static_cast<std::size_t>((size + ownMappingSlack + largePage - 1) / largePage * largePage - ownMappingSlack);
}

void preferLargePages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t below = start & ~(largePage - 1);
    const bool ownFirst = start - below < ownMappingSlack;
    const std::uintptr_t begin = ownFirst ? below : below + largePage;
    const std::uintptr_t last = start + size;
    const std::uintptr_t above = (last + largePage - 1) & ~(largePage - 1);
    const std::uintptr_t end = above - last < ownMappingSlack ? above : last & ~(largePage - 1);
    if (begin >= end) return;
    // Only hints: a failure (no transparent huge pages here, an older
    // kernel) changes nothing.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    // The first large page already holds the allocator's header, so it
    // stays in small pages; they are faulted in with one call rather than
    // one fault each.
#ifdef MADV_POPULATE_WRITE
    if (ownFirst) ::madvise(reinterpret_cast<void*>(begin), largePage, MADV_POPULATE_WRITE);
#endif
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace quorvane::platform
