// A connection whose peer the allow list refused, served in process over a
// loopback connection of its own: whatever its head holds, parsable or not,
// it gets the one 403, no handler runs, and the connection closes after it.
// The bounds in time (with a peer in a namespace of its own) are judged
// black-box, in allowed_clients_test.
#include "http/refused_connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "http/connection.hpp"
#include "http/replies.hpp"

namespace quorvane::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const std::string refusal = "허용되지 않은 클라이언트 주소입니다. config.json의 allowedClients에 추가하세요.\n";

// Everything the client receives, until the server closes, for `request`
// sent on a fresh connection that refuseConnection serves (serveConnection
// with `router` when peerAllowed). With `closeAfterSending`, the client
// sends nothing more once the request is out.
std::string exchange(const Router& router, bool peerAllowed, const std::string& request,
                     bool closeAfterSending = false) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::io_context clientIo;
    tcp::socket client(clientIo);
    client.connect(acceptor.local_endpoint());
    tcp::socket served(io);
    acceptor.accept(served);
    RefusedPlaces places(1);
    if (peerAllowed) {
        asio::co_spawn(io, serveConnection(std::move(served), router), asio::detached);
    } else {
        EXPECT_TRUE(places.take());
        asio::co_spawn(io, refuseConnection(std::move(served), places), asio::detached);
    }
    std::thread server([&] { io.run(); });
    asio::write(client, asio::buffer(request));
    if (closeAfterSending) client.shutdown(tcp::socket::shutdown_send);
    std::string received;
    boost::system::error_code ec;
    asio::read(client, asio::dynamic_buffer(received), ec);
    server.join();
    // The place is given back once the connection is over.
    if (!peerAllowed) {
        EXPECT_TRUE(places.take());
    }
    return received;
}

struct RefusedCase {
    const char* name;
    std::string request;
    bool body = true;  // false: a HEAD reply, the length without the text
};

// Shown by its name in test listings, not as bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedClient : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedClient, GetsTheOne403AndTheConnectionCloses) {
    std::atomic<int> handled{0};
    Router router;
    const auto count = [&](Response& response, Request&) -> asio::awaitable<void> {
        ++handled;
        errorReply(response, 200, "served");
        co_return;
    };
    router.handle("/", count);
    router.handle("/api/users", count);
    router.handle("/api/users/", count);

    // A second request behind the first is never read: the connection
    // closes after the refusal.
    const std::string received =
        exchange(router, false, GetParam().request + "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");

    EXPECT_EQ(handled.load(), 0);
    ASSERT_TRUE(received.starts_with("HTTP/1.1 403 Forbidden\r\n") || received.starts_with("HTTP/1.0 403 Forbidden\r\n"))
        << received;
    const std::size_t headEnd = received.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    const std::string head = received.substr(0, headEnd + 2);
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(refusal.size()) + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(received.substr(headEnd + 4), GetParam().body ? refusal : "");
}

INSTANTIATE_TEST_SUITE_P(
    EveryRoute, RefusedClient,
    ::testing::Values(
        RefusedCase{"page", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        RefusedCase{"list", "GET /api/users HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        RefusedCase{"add_with_body",
                    "POST /api/users HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                    "Content-Length: 39\r\n\r\n{\"username\":\"eve\",\"password\":\"secret\"}"},
        RefusedCase{"remove", "DELETE /api/users/alice HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        RefusedCase{"missing_page", "GET /nothing/here HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        // Judged before the server's own answers: no redirect, no 417, no
        // "*" reply, no 405.
        RefusedCase{"path_to_redirect", "GET /api//users HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        RefusedCase{"dot_segments", "GET /a/../api/users HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        RefusedCase{"odd_expectation", "GET / HTTP/1.1\r\nHost: localhost\r\nExpect: tea\r\n\r\n"},
        RefusedCase{"asterisk", "OPTIONS * HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        RefusedCase{"method", "PUT /api/users HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        RefusedCase{"foreign_host", "GET /api/users HTTP/1.1\r\nHost: rebind.example\r\n\r\n"},
        RefusedCase{"keep_alive_asked", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
        RefusedCase{"head", "HEAD /api/users HTTP/1.1\r\nHost: localhost\r\n\r\n", false},
        // Not parsed: heads the server would answer 400, 431 or 505 itself
        // get the same 403.
        RefusedCase{"two_hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
        RefusedCase{"bad_field_name", "GET / HTTP/1.1\r\nHo st: a\r\n\r\n"},
        RefusedCase{"version_2", "GET / HTTP/2.0\r\nHost: a\r\n\r\n"},
        RefusedCase{"garbage", "\x01\x02\x03 not http at all\r\n\r\n"},
        RefusedCase{"head_beyond_the_bytes_read",
                    "GET / HTTP/1.1\r\nHost: a\r\nX-Long: " + std::string(3 * kRefusedHeadBytes, 'x') + "\r\n\r\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(RefusedClient, NothingSentIsClosedWithoutAWord) {
    const Router router;
    EXPECT_EQ(exchange(router, false, "", true), "");
}

TEST(RefusedPlaces, AreTakenUpToTheLimitAndGivenBack) {
    RefusedPlaces places(2);
    EXPECT_TRUE(places.take());
    EXPECT_TRUE(places.take());
    EXPECT_FALSE(places.take());
    places.giveBack();
    EXPECT_TRUE(places.take());
    EXPECT_FALSE(places.take());
}

TEST(RefusedPlaces, AreAQuarterOfTheDescriptorLimitAtMost) {
    const struct {
        std::optional<std::uint64_t> descriptors;
        std::size_t places;
    } cases[] = {
        {std::nullopt, kRefusedConnections},
        {1'048'576, kRefusedConnections},
        {4 * kRefusedConnections, kRefusedConnections},
        {4 * kRefusedConnections - 4, kRefusedConnections - 1},
        {256, 64},
        {3, 0},  // RefusedPlaces still keeps one
    };
    for (const auto& c : cases) EXPECT_EQ(RefusedPlaces::limitFor(c.descriptors), c.places);
}

TEST(RefusedClient, AnAllowedPeerIsServed) {
    Router router;
    router.handle("/", [](Response& response, Request&) -> asio::awaitable<void> {
        errorReply(response, 200, "served");
        co_return;
    });
    const std::string received = exchange(router, true, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received;
    EXPECT_TRUE(received.ends_with("\r\n\r\nserved\n")) << received;
}

TEST(RefusedClient, RefusalIsTheErrorReplyAndCloses) {
    Response response;
    refuseClient(response);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.body, "허용되지 않은 클라이언트 주소입니다. config.json의 allowedClients에 추가하세요.\n");
    EXPECT_EQ(response.headers.get("Content-Type"), std::optional<std::string_view>("text/plain; charset=utf-8"));
    EXPECT_EQ(response.headers.get("X-Content-Type-Options"), std::optional<std::string_view>("nosniff"));
    EXPECT_EQ(response.headers.get("Connection"), std::optional<std::string_view>("close"));
}

}  // namespace
}  // namespace quorvane::http
