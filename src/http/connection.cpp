#include "http/connection.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "common/no_throw.hpp"
#include "http/dispatch.hpp"
#include "http/header_tokens.hpp"
#include "http/http_date.hpp"
#include "http/reply_head.hpp"
#include "http/reply_writer.hpp"
#include "http/request_checks.hpp"
#include "http/request_parser.hpp"
#include "log/caught_exception.hpp"
#include "speed_tricks.hpp"

namespace quorvane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// The read buffer a request starts with: room for a typical head in one read.
constexpr std::size_t kFirstRead = 4096;
// A read buffer larger than this (a huge head once) is given back before the
// next request rather than pinned for the connection's life.
constexpr std::size_t kKeptBuffer = 64 * 1024;
// What the read an idle connection waits with takes at most: a short request
// (a tool's or a load generator's) fits whole, a browser's comes in two reads.
constexpr std::size_t kFirstBytes = 128;
// How long a closing connection keeps reading nothing before the final close,
// so the reply is not lost to a reset caused by request bytes still in flight.
constexpr auto kCloseLinger = std::chrono::milliseconds(500);

const HeadRejection kOversizedHead{431, {}};
const HeadRejection kPeerLeft{0, {}};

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
    Session(tcp::socket socket, const Router& router)
        : socket_(std::move(socket)), router_(router), body_(*this), writer_(socket_) {}

    asio::awaitable<void> run() {
        for (;;) {
            if (!co_await awaitRequest()) co_return;
            Result<Request, HeadRejection> request = co_await readRequest();
            if (!request) {
                co_await refuse(request.failure());
                co_return;
            }
            Response response;
            co_await dispatch(router_, *request, response);
            limitHoldWhileWriting(response);
            if (!co_await reply(*request, response)) co_return;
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

    asio::awaitable<bool> writeContinue() { co_return co_await writer_.writeText("HTTP/1.1 100 Continue\r\n\r\n"); }

    bool bodyDone() const { return parser_->is_done(); }

private:
    // Waits for the first bytes of the next request; false when the peer
    // closed. Bytes of a pipelined request may be here already. Otherwise
    // the wait holds no buffer: it is a read into the session's own small
    // area, with which a short request arrives whole. An idle connection:
    // 2.99 KiB of RSS, against 6.86 KiB when it waits with its 4 KiB buffer
    // (+129.8 %; bench/RESULTS.md, tricks' row `small_idle_read`).
    asio::awaitable<bool> awaitRequest() {
        if (buffer_.size() > 0) {
            if (buffer_.capacity() > kKeptBuffer) buffer_.shrink_to_fit();
            co_return true;
        }
        releaseBuffers();
        if constexpr (!speed_tricks::smallIdleRead) {
            buffer_.reserve(kFirstRead);
            auto [ec, got] = co_await socket_.async_read_some(buffer_.prepare(kFirstRead), kNoThrow);
            buffer_.commit(got);
            co_return !ec;
        }
        auto [ec, got] = co_await socket_.async_read_some(asio::buffer(firstBytes_), kNoThrow);
        if (ec) co_return false;
        buffer_.reserve(kFirstRead);
        buffer_.commit(asio::buffer_copy(buffer_.prepare(got), asio::buffer(firstBytes_.data(), got)));
        co_return true;
    }

    // Reads and checks the next request head: the request with its body
    // still to read, or the server's own answer.
    asio::awaitable<Result<Request, HeadRejection>> readRequest() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(boost::none);  // request bodies have no size limit
        const auto [ec, headSize] = co_await beast::http::async_read_header(socket_, buffer_, *parser_, kNoThrow);
        if (ec) co_return unreadable(ec);
        // The parser applies its limit to what is still unparsed, so a head
        // that arrives in pieces can pass it by the bytes parsed before; the
        // whole head is held to the limit here.
        if (headSize > kHeaderLimit) co_return kOversizedHead;
        co_return requestFromHead();
    }

    // Why a head could not be parsed: the peer simply went away, a head
    // too large (431), or a fault of its own (400 or 505).
    HeadRejection unreadable(beast::error_code ec) const {
        using beast::http::error;
        if (ec.category() != beast::http::make_error_code(error::end_of_stream).category() || ec == error::end_of_stream)
            return kPeerLeft;
        if (ec == error::header_limit || ec == error::buffer_overflow) return kOversizedHead;
        // The parser knows only 1.0 and 1.1; other versions are told apart here.
        if (ec == error::bad_version) {
            const auto bytes = buffer_.cdata();
            return rejectVersion(std::string_view(static_cast<const char*>(bytes.data()), bytes.size()));
        }
        if (ec == error::bad_field) return HeadRejection{400, "invalid header name"};
        if (ec == error::bad_value) return HeadRejection{400, "invalid header value"};
        return HeadRejection{400, {}};
    }

    // The request the parsed head describes, or the server's own answer to
    // a head it will not route.
    Result<Request, HeadRejection> requestFromHead() {
        Request request;
        request.method = parser_->method();
        request.target = parser_->target();
        request.versionMajor = static_cast<unsigned>(parser_->version() / 10);
        request.versionMinor = static_cast<unsigned>(parser_->version() % 10);
        request.headers = std::move(parser_->headers());
        if (auto checked = checkRequestHead(request); !checked) return checked.failure();
        if (auto target = readTarget(request); !target) return target.failure();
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
        return request;
    }

    // The server's own answer to a head it will not route; the connection
    // closes after it. Only an oversized head may still be arriving when it is
    // refused, so only then does the close wait a moment, lest the bytes in
    // flight reset the connection before the client has read the reply.
    asio::awaitable<void> refuse(const HeadRejection& rejection) {
        if (rejection.status == kPeerLeft.status) co_return;
        // Named, not a temporary: GCC 12 mishandles a temporary with a
        // destructor inside a condition that awaits.
        const std::string text = rejectionReply(rejection);
        const bool sent = co_await writer_.writeText(text);
        if (sent) co_await closeGently(rejection.status == kOversizedHead.status);
    }

    ExchangeFacts factsFor(const Request& request) const {
        ExchangeFacts facts;
        facts.head = request.method == "HEAD";
        facts.http11 = request.atLeastHttp11();
        facts.http10KeepAlive = !facts.http11 && connectionHas(request.headers, "keep-alive");
        facts.wantsClose = connectionHas(request.headers, "close") || (!facts.http11 && !facts.http10KeepAlive);
        facts.mustClose = body_.failed() || body_.abandonedContinue() || faultyFraming_;
        return facts;
    }

    // What the handler tied to its reply going out is let go once the reply
    // is written, or kHeldWhileWritingLimit after the handler returned,
    // whichever comes first: a client that does not read its replies must
    // not hold a stop of the service (which waits for a change's mark) for
    // longer than that.
    void limitHoldWhileWriting(Response& response) {
        if (!response.heldUntilWritten) return;
        auto held = std::make_shared<std::shared_ptr<const void>>(std::move(response.heldUntilWritten));
        response.heldUntilWritten = held;
        asio::co_spawn(socket_.get_executor(), dropAfterLimit(held), asio::detached);
    }

    static asio::awaitable<void> dropAfterLimit(std::weak_ptr<std::shared_ptr<const void>> held) {
        asio::steady_timer timer(co_await asio::this_coro::executor, kHeldWhileWritingLimit);
        co_await timer.async_wait(kNoThrow);
        if (const auto still = held.lock()) still->reset();
    }

    // Writes the reply; true when the connection may carry another request.
    asio::awaitable<bool> reply(const Request& request, const Response& response) {
        ExchangeFacts facts = factsFor(request);
        facts.mustClose = facts.mustClose || response.closeAfter;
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
        if (!co_await writer_.write(head_, response)) co_return false;
        if (head_.closeAfter) {
            // Body bytes may still be on their way when the reply leaves
            // them unread.
            co_await closeGently(facts.bodyTooLarge || !parser_->is_done());
            co_return false;
        }
        co_return true;
    }

    // What is left of a request body once the handler has returned.
    enum class Remainder { discarded, tooLarge, broken };

    asio::awaitable<Remainder> discardBody() {
        if (const auto left = parser_->content_length_remaining(); left && *left >= kUnreadBodyDiscardLimit)
            co_return Remainder::tooLarge;
        // 16 KiB a read: the discard limit's 256 KiB in 16 reads, little of the frame.
        std::array<char, 16 * 1024> sink;
        std::uint64_t dropped = 0;
        for (;;) {
            auto n = co_await readBodySome(sink);
            if (!n) co_return Remainder::broken;
            if (*n == 0) co_return Remainder::discarded;
            dropped += *n;
            // The same bound as for a declared length: a remainder of the
            // limit or more closes the connection, however it is framed.
            if (dropped >= kUnreadBodyDiscardLimit) co_return Remainder::tooLarge;
        }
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
        writer_.release();
        std::string().swap(head_.text);
    }

    tcp::socket socket_;
    const Router& router_;
    beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    StreamedBody body_;
    ReplyHead head_;
    ReplyWriter writer_;
    std::array<char, speed_tricks::smallIdleRead ? kFirstBytes : 0> firstBytes_;
    bool faultyFraming_ = false;  // this request's framing cannot be trusted for a next one
};

asio::awaitable<Result<std::size_t>> StreamedBody::readSome(std::span<char> buffer) {
    if (failed_) co_return failure("request body: read after a failure");
    if (buffer.empty()) co_return std::size_t{0};
    if (continueExpected_ && !continueSent_ && !session_.bodyDone()) {
        continueSent_ = true;
        if (!co_await session_.writeContinue()) {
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
