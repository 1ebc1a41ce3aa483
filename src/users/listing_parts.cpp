#include "users/listing_parts.hpp"

#include <algorithm>
#include <functional>

#include "users/user_list_writer.hpp"

namespace quorvane::users {

namespace {

// The parts of one listing and what became of each.
struct Parts {
    Parts(std::uint64_t size, std::size_t count) : size(size) {
        // Each part's text is expected to stay below its share of the file.
        const auto share = static_cast<std::size_t>(size / count);
        writers.reserve(count);
        writers.emplace_back(UserListWriter::Part::first, share);
        for (std::size_t k = 1; k < count; ++k) writers.emplace_back(UserListWriter::Part::later, share);
        outcomes.assign(count, success());
    }

    // Scans part k into its writer. The last part runs to the file's end.
    void scan(const PositionalSource& file, std::size_t k) {
        const std::size_t count = writers.size();
        const std::uint64_t begin = size / count * k;
        const std::uint64_t end = k + 1 == count ? toTheEnd : size / count * (k + 1);
        LineRangeSource range(file, begin, end);
        outcomes[k] = scanPasswordFile(range, writers[k]);
    }

    Result<std::vector<std::string>> joined() && {
        for (const Status& outcome : outcomes)
            if (!outcome) return failure(outcome);
        return UserListWriter::join(std::move(writers));
    }

    std::uint64_t size;
    std::vector<UserListWriter> writers;
    std::vector<Status> outcomes;
};

}  // namespace

std::size_t partCount(std::uint64_t size, unsigned processors) {
    const std::uint64_t fit = size / minPartSize;
    if (fit < 2 || processors < 2) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(fit, maxParts));
}

Result<std::vector<std::string>> listInParts(const PositionalSource& file, std::uint64_t size, std::size_t parts) {
    Parts all(size, parts);
    for (std::size_t k = 0; k < parts; ++k) all.scan(file, k);
    return std::move(all).joined();
}

boost::asio::awaitable<Result<std::vector<std::string>>> listInPartsAtOnce(
    std::shared_ptr<const PositionalSource> file, std::uint64_t size, std::size_t parts) {
    // Shared with the jobs, so that nothing they touch lives in this frame.
    auto all = std::make_shared<Parts>(size, parts);
    std::vector<std::function<void()>> jobs;
    for (std::size_t k = 0; k < parts; ++k) jobs.emplace_back([all, file, k] { all->scan(*file, k); });
    co_await runAtOnce(std::move(jobs));
    co_return std::move(*all).joined();
}

}  // namespace quorvane::users
