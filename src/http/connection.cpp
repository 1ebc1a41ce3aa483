#include "http/connection.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/dispatch.hpp"
#include "http/header_tokens.hpp"
#include "http/http_date.hpp"
#include "http/reply_head.hpp"
#include "http/request_checks.hpp"
#include "http/request_parser.hpp"
#include "http/target.hpp"
#include "log/caught_exception.hpp"
#include "platform/file_send.hpp"

namespace quorvane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBlockSize = 64 * 1024;
// The most one call hands to the system for sending from a file, so that a
// huge file does not keep this thread from its other connections.
constexpr std::size_t kFileSendLimit = 1024 * 1024;
// The most one call hands to the system for sending bytes from memory, for
// the same reason; asio's own default of 64 KiB makes a long reply cost a
// system call per 64 KiB.
constexpr std::size_t kMemorySendLimit = 1024 * 1024;

// Every byte, in calls of up to kMemorySendLimit bytes.
std::size_t allInLargeCalls(const boost::system::error_code& ec, std::size_t) { return ec ? 0 : kMemorySendLimit; }
// The read buffer a request starts with: room for a typical head in one read.
constexpr std::size_t kFirstRead = 4096;
// What the read an idle connection waits with takes at most: a short request
// (a tool's or a load generator's) fits whole, a browser's comes in two reads.
constexpr std::size_t kFirstBytes = 128;
// How long a closing connection keeps reading nothing before the final close,
// so the reply is not lost to a reset caused by request bytes still in flight.
constexpr auto kCloseLinger = std::chrono::milliseconds(500);

const HeadRejection oversizedHead{431, {}};

// What is left of a request body once the handler has returned.
enum class Remainder { none, discarded, tooLarge, broken };

class Session;

// The handler's view of the body: reads go through the connection's parser,
// so body bytes are copied once, from the read buffer to the handler's.
class StreamedBody final : public BodyReader {
public:
    explicit StreamedBody(Session& session) : session_(session) {}
    asio::awaitable<Result<std::size_t>> readSome(std::span<char> buffer) override;

    // Per request: whether the client waits for "100 Continue" before sending.
    void begin(bool continueExpected) {
        continueExpected_ = continueExpected;
        continueSent_ = false;
        failed_ = false;
    }
    bool failed() const { return failed_; }
    // True when the client was waiting for "100 Continue" and did not get it
    // or its body was not read to the end: what follows on the wire is
    // unknown, so the connection cannot be reused.
    bool abandonedContinue() const;

private:
    Session& session_;
    bool continueExpected_ = false;
    bool continueSent_ = false;
    bool failed_ = false;
};

class Session {
public:
    Session(tcp::socket socket, const Router& router) : socket_(std::move(socket)), router_(router), body_(*this) {}

    asio::awaitable<void> run() {
        for (;;) {
            if (buffer_.size() == 0) {
                // Nothing of the next request is here yet: wait holding no
                // buffer, so an idle connection costs almost no memory. The
                // wait is a read into the session's own small area; a short
                // request arrives whole with it, and no readiness call is
                // made to the system for the wait alone.
                releaseBuffers();
                auto [ec, got] = co_await socket_.async_read_some(asio::buffer(firstBytes_), kNoThrow);
                if (ec) co_return;
                buffer_.reserve(kFirstRead);
                buffer_.commit(asio::buffer_copy(buffer_.prepare(got), asio::buffer(firstBytes_.data(), got)));
            } else if (buffer_.capacity() > kBlockSize) {
                // A huge head once must not pin a megabyte for the connection's life.
                buffer_.shrink_to_fit();
            }
            parser_.emplace();
            parser_->header_limit(kHeaderLimit);
            parser_->body_limit(boost::none);  // request bodies have no size limit

            const auto [ec, headSize] = co_await readHeader();
            if (ec) {
                co_await refuseUnreadable(ec);
                co_return;
            }
            // The parser applies its limit to what is still unparsed, so a
            // head that arrives in pieces can pass it by the bytes parsed
            // before; the whole head is held to the limit here.
            if (headSize > kHeaderLimit) {
                co_await refuse(oversizedHead);
                co_return;
            }
            Request request;
            if (const auto rejection = readHead(request)) {
                co_await refuse(*rejection);
                co_return;
            }
            Response response;
            co_await dispatch(router_, request, response);
            const bool again = co_await reply(request, response);
            if (!again) co_return;
        }
    }

    // Reads body bytes into buffer; 0 at the end of the body.
    asio::awaitable<Result<std::size_t>> readBodySome(std::span<char> buffer) {
        while (!parser_->is_done()) {
            parser_->lendBody(buffer);
            auto [ec, unused] = co_await beast::http::async_read_some(socket_, buffer_, *parser_, kNoThrow);
            const std::size_t got = parser_->bodyBytes();
            parser_->lendBody({});
            if (ec && ec != beast::http::error::need_buffer) co_return failure("request body: " + ec.message());
            if (got > 0) co_return got;
        }
        co_return std::size_t{0};
    }

    asio::awaitable<bool> writeContinue() {
        static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, unused] = co_await asio::async_write(socket_, asio::buffer(interim), kNoThrow);
        co_return !ec;
    }

    bool bodyDone() const { return parser_->is_done(); }

private:
    // Reads the request head into the parser: the error and the head's size.
    // A head already whole in the buffer, as a short request is after the
    // idle wait's read, is parsed here at once; reading it through Beast would
    // cost a round through the context's queue, and with it a poll of the
    // system, for nothing.
    asio::awaitable<std::tuple<beast::error_code, std::size_t>> readHeader() {
        beast::error_code ec;
        std::size_t parsed = 0;
        if (buffer_.size() > 0) {
            parsed = parser_->put(buffer_.data(), ec);
            buffer_.consume(parsed);
            if (parser_->is_header_done() || (ec && ec != beast::http::error::need_more)) co_return std::tuple{ec, parsed};
        }
        const auto [rest, more] = co_await beast::http::async_read_header(socket_, buffer_, *parser_, kNoThrow);
        co_return std::tuple{rest, parsed + more};
    }

    // The reply to a head that could not be parsed: nothing when the peer
    // simply went away, 431 for an oversized head, 400 otherwise.
    asio::awaitable<void> refuseUnreadable(beast::error_code ec) {
        using beast::http::error;
        if (ec.category() != beast::http::make_error_code(error::end_of_stream).category() || ec == error::end_of_stream)
            co_return;
        if (ec == error::header_limit || ec == error::buffer_overflow) {
            co_await refuse(oversizedHead);
            co_return;
        }
        HeadRejection rejection{400, {}};
        // The parser knows only 1.0 and 1.1; other versions are told apart here.
        if (ec == error::bad_version) {
            const auto bytes = buffer_.cdata();
            rejection = rejectVersion(std::string_view(static_cast<const char*>(bytes.data()), bytes.size()));
        }
        if (ec == error::bad_field) rejection.detail = "invalid header name";
        if (ec == error::bad_value) rejection.detail = "invalid header value";
        co_await refuse(rejection);
    }

    // The server's own answer to a head it will not route; the connection
    // closes after it. Only an oversized head may still be arriving when it is
    // refused, so only then does the close wait a moment, lest the bytes in
    // flight reset the connection before the client has read the reply.
    asio::awaitable<void> refuse(HeadRejection rejection) {
        const bool linger = rejection.status == oversizedHead.status;
        co_await closeWith(rejectionReply(rejection), linger);
    }

    // Fills request from the parsed head; the server's own answer when the
    // head is one it will not route.
    std::optional<HeadRejection> readHead(Request& request) {
        request.method = parser_->method();
        request.target = parser_->target();
        request.versionMajor = static_cast<unsigned>(parser_->version() / 10);
        request.versionMinor = static_cast<unsigned>(parser_->version() % 10);
        request.headers = std::move(parser_->headers());
        if (auto rejection = checkRequestHead(request.versionMajor, request.versionMinor, request.method, request.headers))
            return rejection;

        if (auto rejection = readTarget(request)) return rejection;
        if (request.host.empty()) request.host = request.headers.get("Host").value_or("");
        // HTTP/1.0 has no transfer codings: a 1.0 request that names one is
        // answered, and its connection is not trusted with another.
        faultyFraming_ = !request.atLeastHttp11() && request.headers.has("Transfer-Encoding");
        // Host and the framing fields are the server's; the handler sees the
        // host in request.host and the body through request.body.
        request.headers.remove("Host");
        request.headers.remove("Transfer-Encoding");

        const bool hasBody = parser_->chunked() || parser_->content_length().value_or(0) > 0;
        const auto expect = request.headers.get("Expect");
        body_.begin(request.atLeastHttp11() && hasBody && expect && hasToken(*expect, "100-continue"));
        request.body = &body_;
        return std::nullopt;
    }

    ExchangeFacts factsFor(const Request& request) const {
        ExchangeFacts facts;
        facts.head = request.method == "HEAD";
        facts.http11 = request.atLeastHttp11();
        const bool asksClose = fieldsContainToken(request.headers, "Connection", "close");
        const auto connection = request.headers.get("Connection");
        facts.http10KeepAlive = !facts.http11 && connection && hasToken(*connection, "keep-alive");
        facts.wantsClose = facts.http11 ? asksClose
                                        : asksClose || !fieldsContainToken(request.headers, "Connection", "keep-alive");
        facts.mustClose = body_.failed() || body_.abandonedContinue() || faultyFraming_;
        return facts;
    }

    // Writes the reply; true when the connection may carry another request.
    asio::awaitable<bool> reply(const Request& request, const Response& response) {
        ExchangeFacts facts = factsFor(request);
        HttpDateText dateText;
        const std::string_view date = formatHttpDate(static_cast<std::int64_t>(std::time(nullptr)), dateText);
        composeReplyHead(response, facts, date, head_);
        // Unread body is drained before the reply, so a client that sends its
        // whole request before reading never blocks against us.
        if (!head_.closeAfter && !parser_->is_done()) {
            const Remainder rest = co_await discardBody();
            if (rest == Remainder::tooLarge) facts.bodyTooLarge = true;
            if (rest == Remainder::broken) facts.mustClose = true;
            if (rest != Remainder::discarded) composeReplyHead(response, facts, date, head_);
        }
        const bool written = co_await writeReply(response);
        if (!written) co_return false;
        if (head_.closeAfter) {
            co_await closeGently(facts.bodyTooLarge);
            co_return false;
        }
        co_return true;
    }

    asio::awaitable<Remainder> discardBody() {
        if (const auto left = parser_->content_length_remaining(); left && *left >= kUnreadBodyDiscardLimit)
            co_return Remainder::tooLarge;
        std::uint64_t dropped = 0;
        for (;;) {
            auto n = co_await readBodySome(block());
            if (!n) co_return Remainder::broken;
            if (*n == 0) co_return Remainder::discarded;
            dropped += *n;
            // The same bound as for a declared length: a remainder of the
            // limit or more closes the connection, however it is framed.
            if (dropped >= kUnreadBodyDiscardLimit) co_return Remainder::tooLarge;
        }
    }

    asio::awaitable<bool> writeReply(const Response& response) {
        const std::string_view head = head_.text;
        switch (head_.framing) {
            case BodyFraming::none:
                co_return co_await send(asio::buffer(head));
            case BodyFraming::chunked: {
                char size[20];
                const int n = std::snprintf(size, sizeof size, "%llx\r\n",
                                            static_cast<unsigned long long>(memoryBodySize(response)));
                const auto trailer = asio::buffer(std::string_view("\r\n0\r\n\r\n"));
                if (!response.pieces.empty()) {
                    co_return co_await send(gathered(response, head, asio::buffer(size, n), SIZE_MAX, trailer));
                }
                const std::array<asio::const_buffer, 4> parts{asio::buffer(head), asio::buffer(size, n),
                                                              asio::buffer(response.body), trailer};
                co_return co_await send(parts);
            }
            case BodyFraming::contentLength:
            case BodyFraming::untilClose:
                if (response.file) {
                    const bool headSent = startsWithFileBytes(*response.file)
                                              ? co_await sendBeforeFile(head)
                                              : co_await send(asio::buffer(head));
                    if (!headSent) co_return false;
                    co_return co_await writeFile(*response.file);
                }
                if (!response.pieces.empty()) {
                    const std::uint64_t length =
                        head_.framing == BodyFraming::contentLength ? head_.length : memoryBodySize(response);
                    co_return co_await send(gathered(response, head, {}, length, {}));
                }
                {
                    const std::size_t length =
                        head_.framing == BodyFraming::contentLength ? head_.length : response.body.size();
                    const std::array<asio::const_buffer, 2> parts{asio::buffer(head),
                                                                  asio::buffer(response.body.data(), length)};
                    co_return co_await send(parts);
                }
        }
        co_return false;
    }

    // The head, `before`, the first `length` bytes of the body's pieces and
    // `after`, for one gathered write.
    static std::vector<asio::const_buffer> gathered(const Response& response, std::string_view head,
                                                    asio::const_buffer before, std::uint64_t length,
                                                    asio::const_buffer after) {
        std::vector<asio::const_buffer> parts;
        parts.reserve(response.pieces.size() + 3);
        parts.push_back(asio::buffer(head));
        if (before.size() > 0) parts.push_back(before);
        for (const std::string& piece : response.pieces) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length));
            if (take > 0) parts.push_back(asio::buffer(piece.data(), take));
            length -= take;
        }
        if (after.size() > 0) parts.push_back(after);
        return parts;
    }

    // Streams a file body in blocks; the file is never held in memory whole.
    asio::awaitable<bool> writeFile(const FileBody& file) {
        std::uint64_t budget = head_.framing == BodyFraming::contentLength ? head_.length : file.size();
        for (const auto& piece : file.pieces) {
            const std::size_t textLength = static_cast<std::size_t>(std::min<std::uint64_t>(piece.text.size(), budget));
            if (textLength > 0) {
                const bool sent = co_await send(asio::buffer(piece.text.data(), textLength));
                if (!sent) co_return false;
            }
            budget -= textLength;
            std::uint64_t offset = piece.offset;
            std::uint64_t left = std::min(piece.length, budget);
            const std::uint64_t before = left;
            if (!co_await sendFromFile(*file.source, offset, left)) co_return false;
            budget -= before - left;
            while (left > 0) {
                auto buffer = block();
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
                const Result<std::size_t> got = file.source->readAt(std::span<char>(buffer.data(), want), offset);
                // A file that shrank under us cannot deliver the promised
                // length; ending the connection is the only honest signal.
                if (!got || got.value() == 0) co_return false;
                const bool sent = co_await send(asio::buffer(buffer.data(), got.value()));
                if (!sent) co_return false;
                offset += got.value();
                left -= got.value();
                budget -= got.value();
            }
        }
        co_return true;
    }

    bool startsWithFileBytes(const FileBody& file) const {
        const std::uint64_t budget = head_.framing == BodyFraming::contentLength ? head_.length : file.size();
        return budget > 0 && !file.pieces.empty() && file.pieces.front().text.empty() &&
               file.pieces.front().length > 0;
    }

    // Sends text that file bytes follow at once: the system holds it back
    // until they come, so the two leave in one packet instead of two.
    asio::awaitable<bool> sendBeforeFile(std::string_view text) {
        // Tried at once first: it nearly always goes out whole, and a send
        // through the context would cost a round through its queue.
        if (!nonBlocking_) {
            beast::error_code ec;
            socket_.non_blocking(true, ec);
            nonBlocking_ = !ec;
        }
        if (nonBlocking_) {
            beast::error_code ec;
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
    // connection broke or the file shrank.
    asio::awaitable<bool> sendFromFile(const platform::File& file, std::uint64_t& offset, std::uint64_t& left) {
        using Outcome = platform::FileSend::Outcome;
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFileSendLimit));
            const platform::FileSend part = platform::sendFilePart(socket_.native_handle(), file.nativeHandle(), offset, want);
            switch (part.outcome) {
                case Outcome::sent:
                    offset += part.bytes;
                    left -= part.bytes;
                    break;
                case Outcome::wouldBlock: {
                    auto [ec] = co_await socket_.async_wait(tcp::socket::wait_write, kNoThrow);
                    if (ec) co_return false;
                    break;
                }
                case Outcome::unsupported:
                    co_return true;
                case Outcome::failed:
                    co_return false;
            }
        }
        co_return true;
    }

    template <class Buffers>
    asio::awaitable<bool> send(Buffers buffers) {
        auto [ec, unused] = co_await asio::async_write(socket_, buffers, allInLargeCalls, kNoThrow);
        co_return !ec;
    }

    asio::awaitable<void> closeWith(std::string text, bool linger) {
        const bool sent = co_await send(asio::buffer(text));
        if (sent) co_await closeGently(linger);
    }

    // Ends our side of the connection. With linger, waits a moment before
    // closing so request bytes still arriving do not reset the connection
    // before the client has read the reply.
    asio::awaitable<void> closeGently(bool linger) {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        if (linger) {
            asio::steady_timer timer(socket_.get_executor(), kCloseLinger);
            co_await timer.async_wait(kNoThrow);
        }
        socket_.close(ignored);
    }

    // Gives back everything a request needed; the next request takes afresh.
    void releaseBuffers() {
        buffer_.shrink_to_fit();
        parser_.reset();
        block_.reset();
        std::string().swap(head_.text);
    }

    std::span<char> block() {
        // Left uninitialised: every use writes before it reads.
        if (!block_) block_.reset(new char[kBlockSize]);
        return {block_.get(), kBlockSize};
    }

    tcp::socket socket_;
    const Router& router_;
    beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    StreamedBody body_;
    ReplyHead head_;
    std::unique_ptr<char[]> block_;
    std::array<char, kFirstBytes> firstBytes_;
    // Whether the socket's own calls return at once instead of waiting.
    bool nonBlocking_ = false;
    bool faultyFraming_ = false;
};

asio::awaitable<Result<std::size_t>> StreamedBody::readSome(std::span<char> buffer) {
    if (failed_) co_return failure("request body: read after a failure");
    if (buffer.empty()) co_return std::size_t{0};
    if (continueExpected_ && !continueSent_ && !session_.bodyDone()) {
        continueSent_ = true;
        const bool sent = co_await session_.writeContinue();
        if (!sent) {
            failed_ = true;
            co_return failure("request body: connection lost");
        }
    }
    auto n = co_await session_.readBodySome(buffer);
    if (!n) failed_ = true;
    co_return n;
}

bool StreamedBody::abandonedContinue() const { return continueExpected_ && !session_.bodyDone(); }

}  // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, const Router& router) {
    try {
        Session session(std::move(socket), router);
        co_await session.run();
    } catch (...) {
        // A handler that throws ends only its own connection.
        log::caughtException("http: connection ended by an exception");
    }
}

}  // namespace quorvane::http
