#include "http/router.hpp"

#include <optional>

#include "http/target.hpp"

namespace quorvane::http {

namespace {

// Splits "/a/b/" into {"a", "b", ""}, each segment passed through decode;
// nothing when the leading "/" is missing or a segment does not decode.
template <class Decode>
std::optional<std::vector<std::string>> splitPath(std::string_view path, Decode decode) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::vector<std::string> segments;
    std::size_t start = 1;
    for (;;) {
        const auto end = path.find('/', start);
        auto segment = decode(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!segment) return std::nullopt;
        segments.push_back(std::move(*segment));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments;
}

}  // namespace

void Router::handle(std::string pattern, Handler handler) {
    Route route;
    route.subtree = !pattern.empty() && pattern.back() == '/';
    if (route.subtree) pattern.pop_back();
    // Patterns are written decoded, so their segments are taken as they are.
    // The root pattern "/" is left with no segments at all.
    const auto asWritten = [](std::string_view segment) { return std::optional<std::string>(segment); };
    if (auto segments = splitPath(pattern, asWritten)) route.segments = std::move(*segments);
    route.handler = std::move(handler);
    routes_.push_back(std::move(route));
}

const Handler* Router::match(std::string_view rawPath) const {
    const auto segments = splitPath(rawPath, [](std::string_view raw) { return percentDecode(raw); });
    if (!segments) return nullptr;

    const Route* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& route : routes_) {
        const std::size_t n = route.segments.size();
        // An exact pattern needs the same segments; a subtree pattern needs
        // them as a prefix followed by at least one more (possibly empty)
        // segment, which is what its trailing "/" stands for.
        const bool sizeFits = route.subtree ? segments->size() > n : segments->size() == n;
        if (!sizeFits) continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) same = (*segments)[i] == route.segments[i];
        if (!same) continue;
        // Longer patterns are more specific; at equal length the exact one wins.
        const std::size_t length = 2 * n + (route.subtree ? 1 : 2);
        if (!best || length > bestLength) {
            best = &route;
            bestLength = length;
        }
    }
    return best ? &best->handler : nullptr;
}

}  // namespace quorvane::http
