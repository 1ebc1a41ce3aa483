// The incremental parser for one request: Beast's HTTP/1.x grammar and
// framing (Content-Length, chunked) with the head kept in this layer's own
// types, so a field may be as long as the whole head limit allows. The body
// is copied straight into the buffer the reader lends it. One per request,
// used only from the connection's coroutine.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "http/headers.hpp"

namespace quorvane::http {

class RequestParser final : public boost::beast::http::basic_parser<true> {
public:
    RequestParser() = default;

    const std::string& method() const { return method_; }
    const std::string& target() const { return target_; }
    // 10 for HTTP/1.0, 11 for HTTP/1.1.
    int version() const { return version_; }
    Headers& headers() { return headers_; }

    // Lends the buffer the next body bytes are copied into; bodyBytes() tells
    // how many arrived since. The parser stops with need_buffer when it is full.
    void lendBody(std::span<char> buffer) {
        sink_ = buffer;
        filled_ = 0;
    }
    std::size_t bodyBytes() const { return filled_; }

private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                         error_code&) override {
        method_.assign(method.data(), method.size());
        target_.assign(target.data(), target.size());
        version_ = version;
    }
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override {
        headers_.add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code& ec) override { return take(body, ec); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override { return take(body, ec); }
    void on_finish_impl(error_code&) override {}

    std::size_t take(string_view body, error_code& ec);

    std::string method_;
    std::string target_;
    int version_ = 11;
    Headers headers_;
    std::span<char> sink_;
    std::size_t filled_ = 0;
};

}  // namespace quorvane::http
