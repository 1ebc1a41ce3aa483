// Writes replies to one connection's socket: the head composeReplyHead made
// and the body it frames, from memory or from an open file. One per
// connection, used only from the connection's own coroutine.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/reply_head.hpp"
#include "http/response.hpp"

namespace quorvane::http {

class ReplyWriter {
public:
    explicit ReplyWriter(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}

    // Writes head.text and then response's body as head.framing says: the
    // first head.length bytes for contentLength, one chunk and the last
    // chunk for chunked, everything for untilClose, nothing for none. A file
    // body is always framed by its length. False when the connection broke
    // or the file ended early; the connection must then close, since the
    // client cannot tell where this reply ends.
    boost::asio::awaitable<bool> write(const ReplyHead& head, const Response& response);

    // Writes bytes as they are (an interim reply, the server's own refusal).
    // False when the connection broke.
    boost::asio::awaitable<bool> writeText(std::string_view text);

    // Gives back the block file bytes are copied through, so an idle
    // connection holds none.
    void release() { block_.reset(); }

private:
    boost::asio::awaitable<bool> writeFile(const ReplyHead& head, const FileBody& file);
    boost::asio::awaitable<bool> writeBeforeFile(std::string_view text);
    boost::asio::awaitable<bool> sendFromFile(const platform::File& file, std::uint64_t& offset,
                                              std::uint64_t& left);
    boost::asio::awaitable<bool> copyFromFile(const platform::File& file, std::uint64_t offset, std::uint64_t left);
    template <class Buffers>
    boost::asio::awaitable<bool> send(const Buffers& buffers);

    boost::asio::ip::tcp::socket& socket_;
    std::unique_ptr<char[]> block_;
    bool nonBlocking_ = false;  // the socket's own calls return immediately instead of waiting
};

}  // namespace quorvane::http
