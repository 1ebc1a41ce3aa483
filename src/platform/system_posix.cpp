#include "platform/system.hpp"

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quorvane::platform {

// --- Error texts.

std::string errorText(int code) { return asErrorText(std::strerror(code)); }

int lastError() { return errno; }

// --- Processors.

unsigned usableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

// --- The open-files limit.

bool raiseOpenFilesLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == limit.rlim_max) return true;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::optional<std::uint64_t> openFilesLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

// --- The allocator.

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

// --- Random bytes.

bool fillRandom(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

// --- The standard streams.

namespace {

bool writeAll(int descriptor, std::string_view text) {
    // The loop only finishes a partial write or retries after a signal.
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

void writeStandardError(std::string_view text) { writeAll(STDERR_FILENO, text); }

bool writeStandardOutput(std::string_view text) { return writeAll(STDOUT_FILENO, text); }

// --- Help spellings.

std::span<const std::string_view> helpSpellings() {
    // "/?" is a path to a POSIX shell; an argument the program ignores.
    static constexpr std::string_view spellings[] = {"--help", "-h"};
    return spellings;
}

// --- Local time.

std::tm localTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

}  // namespace quorvane::platform
