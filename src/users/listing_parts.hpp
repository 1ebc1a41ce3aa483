// A long password file listed in parts: the file is cut into line-aligned
// parts of about equal size, each part is scanned by scanPasswordFile into a
// UserListWriter of its own, and the parts' texts are joined in file order.
// The reply is byte for byte the one a scan of the whole file in one go
// gives, and so is a failure: the first part's (in file order) that fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "users/helper_threads.hpp"
#include "users/line_range_source.hpp"

namespace quorvane::users {

// A file is cut into parts of at least this many bytes, and into at most
// maxParts, one per thread: each part's text ends inside a large page of
// its own, so more parts would hold more memory.
inline constexpr std::uint64_t minPartSize = 4 * 1024 * 1024;
inline constexpr std::size_t maxParts = maxThreadsAtOnce;

// How many parts a file of `size` bytes is listed in when `processors` may
// run them: 1 (one scan in one go) for a file below two parts' size or a
// single processor; else as many as fit, at most maxParts.
std::size_t partCount(std::uint64_t size, unsigned processors);

// The listing of `file` (whose size was `size` when it was opened; a file
// that has grown since is read to its end) in `parts` parts scanned one
// after another on the calling thread. For parts >= 1.
Result<std::vector<std::string>> listInParts(const PositionalSource& file, std::uint64_t size, std::size_t parts);

// The same with the parts scanned at once (runAtOnce); the caller's thread
// is never blocked waiting for them. For parts >= 1.
boost::asio::awaitable<Result<std::vector<std::string>>> listInPartsAtOnce(
    std::shared_ptr<const PositionalSource> file, std::uint64_t size, std::size_t parts);

}  // namespace quorvane::users
