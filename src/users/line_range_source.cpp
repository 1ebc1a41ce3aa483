#include "users/line_range_source.hpp"

#include <cstring>

namespace quorvane::users {

// A range that begins at 0 starts with the file's first line; any other
// starts just after the first line feed at or after begin - 1, and ends just
// after the first line feed at or after end - 1 (or at the file's end). The
// same rule on both sides puts the cut between two parts at one place.
LineRangeSource::LineRangeSource(const PositionalSource& file, std::uint64_t begin, std::uint64_t end)
    : file_(file), at_(begin == 0 ? 0 : begin - 1), end_(end), findingStart_(begin > 0), ended_(begin >= end) {}

Result<std::size_t> LineRangeSource::read(std::span<char> buffer) {
    char* const data = buffer.data();
    while (findingStart_ && !ended_) {
        auto n = file_.readAt(buffer, at_);
        if (!n) return failure(n);
        if (*n == 0) {
            ended_ = true;
            break;
        }
        const void* feed = std::memchr(data, '\n', *n);
        if (feed == nullptr) {
            at_ += *n;
            // Every line feed still to come lies at end - 1 or later.
            if (at_ + 1 >= end_) ended_ = true;
            continue;
        }
        const std::uint64_t start = at_ + static_cast<std::uint64_t>(static_cast<const char*>(feed) - data) + 1;
        if (start >= end_) {
            ended_ = true;
            break;
        }
        at_ = start;
        findingStart_ = false;
    }
    if (ended_) return std::size_t{0};

    auto n = file_.readAt(buffer, at_);
    if (!n) return failure(n);
    std::size_t size = *n;
    if (size == 0) {
        ended_ = true;
        return size;
    }
    // The range's last line ends at the first line feed at or after end - 1.
    if (end_ != toTheEnd && at_ + size >= end_) {
        const std::size_t from = at_ + 1 >= end_ ? 0 : static_cast<std::size_t>(end_ - 1 - at_);
        if (const void* feed = std::memchr(data + from, '\n', size - from)) {
            size = static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1;
            ended_ = true;
        }
    }
    at_ += size;
    return size;
}

}  // namespace quorvane::users
