#include "http/request.hpp"

namespace quorvane::http {

boost::asio::awaitable<Result<std::string>> Request::readBody() {
    std::string text;
    std::size_t used = 0;
    for (;;) {
        // Grow geometrically so a large body costs about its own size once.
        if (text.size() - used < 16 * 1024) text.resize(std::max<std::size_t>(64 * 1024, text.size() * 2));
        auto n = co_await body->readSome(std::span<char>(text.data() + used, text.size() - used));
        if (!n) co_return Failure{n.error()};
        if (*n == 0) break;
        used += *n;
    }
    text.resize(used);
    text.shrink_to_fit();
    co_return text;
}

}  // namespace quorvane::http
