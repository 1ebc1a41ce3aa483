#include "http/refused_connection.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "common/no_throw.hpp"
#include "http/http_date.hpp"
#include "http/replies.hpp"
#include "http/reply_head.hpp"
#include "log/caught_exception.hpp"

namespace quorvane::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Gives a place back when the connection's coroutine ends, however it ends.
class HeldPlace {
public:
    explicit HeldPlace(RefusedPlaces& places) : places_(places) {}
    ~HeldPlace() { places_.giveBack(); }
    HeldPlace(const HeldPlace&) = delete;
    HeldPlace& operator=(const HeldPlace&) = delete;

private:
    RefusedPlaces& places_;
};

// Reads into `head` until the head has ended (a blank line), it is full, the
// peer has stopped sending or the deadline has passed; the bytes read.
asio::awaitable<std::size_t> readHeadStart(tcp::socket& socket, asio::steady_timer& deadline, std::span<char> head) {
    std::size_t got = 0;
    while (got < head.size()) {
        auto outcome = co_await (socket.async_read_some(asio::buffer(head.data() + got, head.size() - got), kNoThrow) ||
                                 deadline.async_wait(kNoThrow));
        if (outcome.index() != 0) break;
        const auto [ec, n] = std::get<0>(outcome);
        if (ec) break;
        const std::size_t from = got >= 3 ? got - 3 : 0;
        got += n;
        if (std::string_view(head.data() + from, got - from).find("\r\n\r\n") != std::string_view::npos) break;
    }
    co_return got;
}

// The 403 for a head that begins as `head` does.
std::string refusalFor(std::string_view head) {
    Response response;
    refuseClient(response);
    ExchangeFacts facts;
    facts.head = head.starts_with("HEAD ");
    facts.wantsClose = true;
    HttpDateText dateText;
    ReplyHead reply;
    composeReplyHead(response, facts, formatHttpDate(static_cast<std::int64_t>(std::time(nullptr)), dateText), reply);
    if (reply.framing == BodyFraming::contentLength) reply.text += response.body;
    return std::move(reply.text);
}

// Writes the refusal, then reads and drops what the peer still sends until
// it closes, so that bytes in flight do not reset the connection before the
// peer has read the answer; all before the deadline.
asio::awaitable<void> answer(tcp::socket& socket, asio::steady_timer& deadline, std::string_view head) {
    const std::string text = refusalFor(head);
    auto written = co_await (asio::async_write(socket, asio::buffer(text), kNoThrow) || deadline.async_wait(kNoThrow));
    if (written.index() != 0 || std::get<0>(std::get<0>(written))) co_return;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, 1024> sink;  // dropped bytes: small, since refused connections are many and read little
    for (;;) {
        auto outcome = co_await (socket.async_read_some(asio::buffer(sink), kNoThrow) || deadline.async_wait(kNoThrow));
        if (outcome.index() != 0 || std::get<0>(std::get<0>(outcome))) co_return;
    }
}

}  // namespace

void refuseClient(Response& response) {
    errorReply(response, 403, "허용되지 않은 클라이언트 주소입니다. config.json의 allowedClients에 추가하세요.");
    response.headers.set("Connection", "close");
}

RefusedPlaces::RefusedPlaces(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

std::size_t RefusedPlaces::limitFor(std::optional<std::uint64_t> openFilesLimit) {
    if (!openFilesLimit) return kRefusedConnections;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kRefusedConnections, *openFilesLimit / 4));
}

bool RefusedPlaces::take() {
    std::size_t taken = taken_.load(std::memory_order_relaxed);
    do {
        if (taken >= limit_) return false;
    } while (!taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed));
    return true;
}

void RefusedPlaces::giveBack() { taken_.fetch_sub(1, std::memory_order_relaxed); }

asio::awaitable<void> refuseConnection(tcp::socket socket, RefusedPlaces& places) {
    const HeldPlace place(places);
    try {
        asio::steady_timer deadline(socket.get_executor(), kRefusedHeadTime);
        std::array<char, kRefusedHeadBytes> head;
        const std::size_t got = co_await readHeadStart(socket, deadline, head);
        if (got == 0) co_return;
        deadline.expires_after(kRefusedReplyTime);
        co_await answer(socket, deadline, std::string_view(head.data(), got));
    } catch (...) {
        log::caughtException("http: refused connection ended by an exception");
    }
}

}  // namespace quorvane::http
