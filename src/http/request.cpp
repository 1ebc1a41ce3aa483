#include "http/request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace quorvane::http {

boost::asio::awaitable<Result<std::string>> Request::readBody() {
    // The text grows with the bytes that arrive, never ahead of them on the
    // client's word: memory reserved for a declared length is committed (on
    // Windows, and under strict overcommit) before a byte of it has come, so
    // a few hundred connections that each claim a large body could exhaust
    // the machine. The text doubles as it fills; a body that keeps its word
    // ends in an allocation of its own size.
    std::uint64_t declared = std::numeric_limits<std::uint64_t>::max();
    if (const auto length = headers.get("Content-Length")) {
        std::uint64_t value = 0;
        const char* end = length->data() + length->size();
        if (const auto parsed = std::from_chars(length->data(), end, value); parsed.ec == std::errc() && parsed.ptr == end)
            declared = value;
    }
    std::string text;
    std::array<char, 64 * 1024> chunk;
    for (;;) {
        auto n = co_await body->readSome(std::span<char>(chunk));
        if (!n) co_return failure(n);
        if (*n == 0) break;
        if (text.size() + *n > text.capacity()) {
            std::uint64_t next = 2 * std::uint64_t{std::max(text.capacity(), *n)};
            // The step that would reach the declared length goes straight to
            // it, instead of a last copy of the whole body for a few bytes.
            if (2 * next >= declared) next = declared;
            text.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(next, text.size() + *n)));
        }
        text.append(chunk.data(), *n);
    }
    co_return text;
}

}  // namespace quorvane::http
