#include "http/response.hpp"

namespace quorvane::http {

std::uint64_t FileBody::size() const {
    std::uint64_t total = 0;
    for (const auto& p : pieces) total += p.text.size() + p.length;
    return total;
}

}  // namespace quorvane::http
