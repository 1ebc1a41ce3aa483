#include "users/listing_parts.hpp"

#include <algorithm>

namespace quorvane::users {

std::size_t partCount(std::uint64_t size, unsigned processors) {
    const std::uint64_t fit = size / minPartSize;
    if (fit < 2 || processors < 2) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(fit, maxParts));
}

PartRange partRange(std::uint64_t size, std::size_t parts, std::size_t k) {
    const std::uint64_t begin = size / parts * k;
    const std::uint64_t end = k + 1 == parts ? toTheEnd : size / parts * (k + 1);
    return PartRange{begin, end};
}

}  // namespace quorvane::users
