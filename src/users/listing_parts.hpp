// A long password file cut into line-aligned parts of about equal size, for
// work that its parts can share out among threads (the health view's
// repeat search, users/password_file_health.hpp): how many parts, and where
// each begins and ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "users/helper_threads.hpp"
#include "users/line_range_source.hpp"

namespace quorvane::users {

// A file is cut into parts of at least this many bytes, so that each part's
// work outweighs handing it to a thread, and into at most maxParts, one per
// thread.
inline constexpr std::uint64_t minPartSize = 4 * 1024 * 1024;
inline constexpr std::size_t maxParts = maxConcurrentJobs;

// How many parts a file of `size` bytes is cut into when `processors` may
// run them: 1 (one scan in one go) for a file below two parts' size or a
// single processor; else as many as fit, at most maxParts.
std::size_t partCount(std::uint64_t size, unsigned processors);

// The lines of part k (< parts) of a file of `size` bytes cut into `parts`:
// a LineRangeSource over [begin, end); the last part runs to the end.
struct PartRange {
    std::uint64_t begin;
    std::uint64_t end;
};
PartRange partRange(std::uint64_t size, std::size_t parts, std::size_t k);

}  // namespace quorvane::users
