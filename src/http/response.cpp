/*
 * Chooses which in-memory field supplies a reply's body and adds up body sizes without reading the
 * file.
 */
#include "http/response.hpp"

namespace quorvane::http {

std::uint64_t FileBody::size() const {
    std::uint64_t total = 0;
    for (const auto& p : pieces) total += p.text.size() + p.length;
    return total;
}

std::span<const std::string> memoryBody(const Response& response) {
    // Set but empty still wins, giving no pieces; the span owns nothing, so the response must
    // outlive it.
    if (response.sharedPieces) return *response.sharedPieces;
    if (!response.pieces.empty()) return response.pieces;
    return {&response.body, 1};
}

std::uint64_t memoryBodySize(const Response& response) {
    std::uint64_t total = 0;
    for (const auto& piece : memoryBody(response)) total += piece.size();
    return total;
}

}  // namespace quorvane::http
