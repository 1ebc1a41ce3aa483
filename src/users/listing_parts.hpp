// A long password file listed in parts: the file is cut into line-aligned
// parts of about equal size, each part is scanned by scanPasswordFile into a
// UserListWriter of its own, and the parts' texts are joined in file order.
// The reply is byte for byte the one a scan of the whole file in one go
// gives, and so is a failure: the first part's (in file order) that fails.
// The parts are scanned concurrently, which a long file repays: the tricks'
// row `listing_parts` of bench/RESULTS.md, one listing of 1,000,000 entries,
// 13.37 ms in parts against 24.22 ms in one scan (+79.5 %).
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
#include "users/user_list_writer.hpp"

namespace quorvane::users {

// A file is cut into parts of at least this many bytes, so that each part's
// work outweighs handing it to a thread, and into at most maxParts, one per
// thread.
inline constexpr std::uint64_t minPartSize = 4 * 1024 * 1024;
inline constexpr std::size_t maxParts = maxConcurrentJobs;

// How many parts a file of `size` bytes is listed in when `processors` may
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

// The parts of one listing and what became of each.
class ListingInParts {
public:
    // `size`: the file's size when it was opened; a file that has grown
    // since is read to its end. For count >= 1.
    ListingInParts(std::uint64_t size, std::size_t count);

    std::size_t count() const { return writers_.size(); }

    // Scans part k (< count()) of `file` into its writer. Each part once;
    // distinct parts may be scanned concurrently.
    void scan(const PositionalSource& file, std::size_t k);

    // Once every part is scanned: the listing's reply pieces, or the first
    // part's failure in file order.
    Result<std::vector<std::string>> joined() &&;

private:
    std::uint64_t size_;
    std::vector<UserListWriter> writers_;
    std::vector<Status> outcomes_;
};

// The listing of `file` in `parts` parts scanned concurrently
// (runConcurrently); the caller's thread is never blocked waiting for them.
// For parts >= 1.
boost::asio::awaitable<Result<std::vector<std::string>>> listInParts(std::shared_ptr<const PositionalSource> file,
                                                                     std::uint64_t size, std::size_t parts);

}  // namespace quorvane::users
