#include "http/reply_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <boost/asio/write.hpp>
#include <boost/container/small_vector.hpp>

#include "common/decimal.hpp"
#include "common/no_throw.hpp"
#include "platform/network.hpp"
#include "speed_tricks.hpp"

namespace quorvane::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// File bytes the system cannot send itself are copied through a block of this size.
constexpr std::size_t kBlockSize = 64 * 1024;
// The most one call hands to the system for sending from a file, so that a
// huge file does not keep this thread from its other connections.
constexpr std::size_t kFileSendLimit = 1024 * 1024;
// The most one call hands to the system for sending bytes from memory;
// asio's own default of 64 KiB makes a long reply cost a system call per
// 64 KiB. GET /api/users of 10,000 entries (the kept reply) on one core:
// 39.70 µs of CPU per request, against 58.01 µs with asio's default (+46.8 %;
// bench/RESULTS.md, tricks' row `large_sends`).
constexpr std::size_t kMemorySendLimit = speed_tricks::largeSends ? 1024 * 1024 : 64 * 1024;
std::size_t allInLargeCalls(const boost::system::error_code& ec, std::size_t) { return ec ? 0 : kMemorySendLimit; }

using Buffers = boost::container::small_vector<asio::const_buffer, 8>;

// Adds the body held in memory (memoryBody), at most `length` bytes of it.
void addMemoryBody(Buffers& out, const Response& response, std::uint64_t length) {
    for (const std::string& bytes : memoryBody(response)) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), length));
        if (take > 0) out.push_back(asio::buffer(bytes.data(), take));
        length -= take;
    }
}

}  // namespace

asio::awaitable<bool> ReplyWriter::write(const ReplyHead& head, const Response& response) {
    if (head.framing != BodyFraming::none && response.file) co_return co_await writeFile(head, *response.file);
    // One gathered write: the head and the body's pieces are never joined.
    Buffers buffers;
    buffers.reserve(memoryBody(response).size() + 4);
    buffers.push_back(asio::buffer(head.text));
    // The chunk's size in hexadecimal and the line break after it.
    char chunkSize[maxHexChars<std::uint64_t> + 2];
    switch (head.framing) {
        case BodyFraming::none:
            break;
        case BodyFraming::contentLength:
            addMemoryBody(buffers, response, head.length);
            break;
        case BodyFraming::untilClose:
            addMemoryBody(buffers, response, UINT64_MAX);
            break;
        case BodyFraming::chunked: {
            const std::uint64_t size = memoryBodySize(response);
            char* end = std::to_chars(chunkSize, chunkSize + maxHexChars<std::uint64_t>, size, 16).ptr;
            *end++ = '\r';
            *end++ = '\n';
            buffers.push_back(asio::buffer(chunkSize, static_cast<std::size_t>(end - chunkSize)));
            addMemoryBody(buffers, response, size);
            buffers.push_back(asio::buffer(std::string_view("\r\n0\r\n\r\n")));
            break;
        }
    }
    // A view, so the write does not copy the list.
    co_return co_await send(std::span<const asio::const_buffer>(buffers.data(), buffers.size()));
}

asio::awaitable<bool> ReplyWriter::writeText(std::string_view text) { co_return co_await send(asio::buffer(text)); }

// The file is streamed piece by piece and never held in memory whole.
asio::awaitable<bool> ReplyWriter::writeFile(const ReplyHead& head, const FileBody& file) {
    std::uint64_t budget = head.length;
    const bool fileBytesFirst = budget > 0 && !file.pieces.empty() && file.pieces.front().text.empty() &&
                                file.pieces.front().length > 0;
    const bool headSent = fileBytesFirst && speed_tricks::headWithMoreFollows ? co_await writeBeforeFile(head.text)
                                                                               : co_await send(asio::buffer(head.text));
    if (!headSent) co_return false;
    for (const auto& piece : file.pieces) {
        const auto textLength = static_cast<std::size_t>(std::min<std::uint64_t>(piece.text.size(), budget));
        if (textLength > 0) {
            const bool sent = co_await send(asio::buffer(piece.text.data(), textLength));
            if (!sent) co_return false;
        }
        budget -= textLength;
        std::uint64_t offset = piece.offset;
        std::uint64_t left = std::min(piece.length, budget);
        budget -= left;
        if (!co_await sendFromFile(*file.source, offset, left)) co_return false;
        if (left > 0) {
            const bool copied = co_await copyFromFile(*file.source, offset, left);
            if (!copied) co_return false;
        }
    }
    co_return true;
}

// Sends text that file bytes follow without waiting: the system holds it
// back until they come, so the two leave in one packet instead of two. GET /
// on one core: 16.50 µs of CPU per request, against 25.72 µs with a plain
// write of the head (+55.7 %; bench/RESULTS.md, tricks' row `more_follows`).
asio::awaitable<bool> ReplyWriter::writeBeforeFile(std::string_view text) {
    // Tried immediately first: it nearly always goes out whole, and a send
    // through the context would cost a round through its queue.
    if (!nonBlocking_) {
        boost::system::error_code ec;
        socket_.non_blocking(true, ec);
        nonBlocking_ = !ec;
    }
    if (nonBlocking_) {
        boost::system::error_code ec;
        const std::size_t n = socket_.send(asio::buffer(text), platform::kMoreFollows, ec);
        if (ec && ec != asio::error::would_block) co_return false;
        text.remove_prefix(ec ? 0 : n);
    }
    while (!text.empty()) {
        auto [ec, n] = co_await socket_.async_send(asio::buffer(text), platform::kMoreFollows, kNoThrow);
        if (ec) co_return false;
        text.remove_prefix(n);
    }
    co_return true;
}

// Sends file bytes from the system's file cache straight to the socket,
// advancing offset and left; stops early, leaving the rest to be copied,
// where the platform or the file does not allow it. False when the
// connection broke or the file shrank. GET / on one core: 16.91 µs of CPU
// per request, against 19.29 µs when every byte is copied through the block
// (+14.1 %; bench/RESULTS.md, tricks' row `sendfile`).
asio::awaitable<bool> ReplyWriter::sendFromFile(const platform::File& file, std::uint64_t& offset,
                                                std::uint64_t& left) {
    while (speed_tricks::sendfile && left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFileSendLimit));
        const Result<std::size_t> sent = platform::sendFilePart(socket_.native_handle(), file.nativeHandle(), offset, want);
        if (sent) {
            offset += sent.value();
            left -= sent.value();
        } else if (sent.kind() == ErrorKind::temporary) {
            auto [ec] = co_await socket_.async_wait(tcp::socket::wait_write, kNoThrow);
            if (ec) co_return false;
        } else {
            co_return sent.kind() == ErrorKind::unsupported;
        }
    }
    co_return true;
}

// Reads `left` bytes of the file from `offset` and sends them, a block at a time.
asio::awaitable<bool> ReplyWriter::copyFromFile(const platform::File& file, std::uint64_t offset, std::uint64_t left) {
    // Left uninitialised: every use writes before it reads.
    if (!block_) block_.reset(new char[kBlockSize]);
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockSize));
        const Result<std::size_t> got = file.readAt(std::span<char>(block_.get(), want), offset);
        // A file that shrank under us cannot deliver the promised length;
        // ending the connection is the only honest signal.
        if (!got || got.value() == 0) co_return false;
        if (!co_await send(asio::buffer(block_.get(), got.value()))) co_return false;
        offset += got.value();
        left -= got.value();
    }
    co_return true;
}

template <class Buffers>
asio::awaitable<bool> ReplyWriter::send(const Buffers& buffers) {
    auto [ec, unused] = co_await asio::async_write(socket_, buffers, allInLargeCalls, kNoThrow);
    co_return !ec;
}

}  // namespace quorvane::http
