#include "http/request.hpp"

#include <array>

namespace quorvane::http {

boost::asio::awaitable<Result<std::string>> Request::readBody(std::size_t limit) {
    // The text grows with the bytes that arrive, never ahead of them on the
    // client's word: memory reserved for a declared length is committed (on
    // Windows, and under strict overcommit) before a byte of it has come, so
    // a few hundred connections that each claim a large body could exhaust
    // the machine. Each read asks for no more than one byte beyond the limit,
    // so a body that is too large is known as such without keeping it.
    std::string text;
    std::array<char, 16 * 1024> chunk;  // 16 KiB a read: a 64 KiB add body in four
    for (;;) {
        const std::size_t room = limit - text.size() + 1;
        auto n = co_await body->readSome(std::span<char>(chunk.data(), room < chunk.size() ? room : chunk.size()));
        if (!n) co_return failure(n);
        if (*n == 0) break;
        if (text.size() + *n > limit) co_return failure(ErrorKind::tooLarge, "request body: more than the limit");
        text.append(chunk.data(), *n);
    }
    co_return text;
}

}  // namespace quorvane::http
