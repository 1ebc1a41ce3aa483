#include "http/request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace quorvane::http {

namespace {
// A declared length is reserved up to this size at once; beyond it the text
// grows as bytes arrive.
constexpr std::uint64_t kReservedBodyLimit = 256 * 1024 * 1024;
}  // namespace

boost::asio::awaitable<Result<std::string>> Request::readBody() {
    std::string text;
    // A body of declared length is read into one allocation of its own size,
    // rather than doubling (and copying) its way there and shrinking at the
    // end, which held up to 2.3 times the body at once. Reserving takes only
    // address space: pages are touched as bytes arrive, so a claimed length
    // that never arrives costs little.
    if (const auto length = headers.get("Content-Length")) {
        std::uint64_t declared = 0;
        const char* end = length->data() + length->size();
        if (const auto parsed = std::from_chars(length->data(), end, declared); parsed.ec == std::errc() && parsed.ptr == end)
            text.reserve(static_cast<std::size_t>(std::min(declared, kReservedBodyLimit)));
    }
    std::array<char, 64 * 1024> chunk;
    for (;;) {
        auto n = co_await body->readSome(std::span<char>(chunk));
        if (!n) co_return failure(n);
        if (*n == 0) break;
        text.append(chunk.data(), *n);
    }
    co_return text;
}

}  // namespace quorvane::http
