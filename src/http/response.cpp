/*
 * Adds up body lengths without touching the file: a range counts by its stated length, and `file`
 * plays no part in the in-memory size.
 */
#include "http/response.hpp"

namespace quorvane::http {

std::uint64_t FileBody::size() const {
    std::uint64_t total = 0;
    for (const auto& p : pieces) total += p.text.size() + p.length;
    return total;
}

std::uint64_t memoryBodySize(const Response& response) {
    if (response.pieces.empty()) return response.body.size();
    std::uint64_t total = 0;
    for (const auto& piece : response.pieces) total += piece.size();
    return total;
}

}  // namespace quorvane::http
