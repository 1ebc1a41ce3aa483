#include "http/request_parser.hpp"

#include <algorithm>
#include <cstring>

#include <boost/beast/http/error.hpp>

namespace quorvane::http {

std::size_t RequestParser::take(string_view body, error_code& ec) {
    const std::size_t room = sink_.size() - filled_;
    const std::size_t n = std::min(room, body.size());
    if (n > 0) std::memcpy(sink_.data() + filled_, body.data(), n);
    filled_ += n;
    // Stop the parser here until the reader lends a fresh buffer.
    if (n < body.size()) ec = boost::beast::http::error::need_buffer;
    return n;
}

}  // namespace quorvane::http
