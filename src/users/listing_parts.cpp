/*
 * Splits a file by size, scans the parts as concurrent jobs and joins their texts. partCount
 * chooses the number of parts and partRange the cuts; each job writes only its own writer and
 * outcome slot, so the jobs need no lock between them. joined may run only after every job has
 * finished, which the resumption from runConcurrently marks.
 */
#include "users/listing_parts.hpp"

#include <algorithm>
#include <functional>

namespace quorvane::users {

// The processor count only decides whether to split and does not cap the parts: with 2 processors,
// 40 MiB gives a fit of 10 and so 4 parts.
std::size_t partCount(std::uint64_t size, unsigned processors) {
    const std::uint64_t fit = size / minPartSize;
    if (fit < 2 || processors < 2) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(fit, maxParts));
}

// The division's remainder falls to the last part: size 10 in 3 parts gives [0, 3), [3, 6) and [6,
// toTheEnd).
PartRange partRange(std::uint64_t size, std::size_t parts, std::size_t k) {
    const std::uint64_t begin = size / parts * k;
    const std::uint64_t end = k + 1 == parts ? toTheEnd : size / parts * (k + 1);
    return PartRange{begin, end};
}

ListingInParts::ListingInParts(std::uint64_t size, std::size_t count) : size_(size) {
    // Each part's text is expected to stay below its share of the file.
    const auto share = static_cast<std::size_t>(size / count);
    writers_.reserve(count);
    writers_.emplace_back(UserListWriter::Part::first, share);
    for (std::size_t k = 1; k < count; ++k) writers_.emplace_back(UserListWriter::Part::later, share);
    outcomes_.assign(count, success());
}

void ListingInParts::scan(const PositionalSource& file, std::size_t k) {
    const PartRange part = partRange(size_, count(), k);
    LineRangeSource range(file, part.begin, part.end);
    outcomes_[k] = scanPasswordFile(range, writers_[k]);
}

Result<std::vector<std::string>> ListingInParts::joined() && {
    // Outcomes start as success, so a part that was not scanned would pass here unnoticed.
    for (const Status& outcome : outcomes_)
        if (!outcome) return failure(outcome);
    return UserListWriter::join(std::move(writers_));
}

boost::asio::awaitable<Result<std::vector<std::string>>> listInParts(std::shared_ptr<const PositionalSource> file,
                                                                     std::uint64_t size, std::size_t parts) {
    // Shared with the jobs, so that nothing they touch lives in this frame.
    auto listing = std::make_shared<ListingInParts>(size, parts);
    std::vector<std::function<void()>> jobs;
    for (std::size_t k = 0; k < parts; ++k) jobs.emplace_back([listing, file, k] { listing->scan(*file, k); });
    co_await runConcurrently(std::move(jobs));
    co_return std::move(*listing).joined();
}

}  // namespace quorvane::users
