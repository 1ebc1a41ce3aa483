// Black-box: how routed requests travel on a connection — path
// normalisation, Date, keep-alive and pipelining, request bodies (chunked,
// unread, 100-continue) — against the real binary over loopback.
//
// Routes used: GET /api/users lists the password file; POST /api/users reads
// its body (and answers 400 for one that is not a valid request); PUT
// /api/users answers 405 without reading its body; everything outside
// /api/users goes to the page handler.
#include <gtest/gtest.h>

#include <string>

#include "shared_service.hpp"
#include "support/service.hpp"

namespace quorvane::testing {
namespace {

// The whole body of a GET on /api/users while alice is the one user, newline included. Many tests
// read it after another exchange as a sign that the connection is still in step: stray bytes from
// the earlier reply or request would spoil it.
const std::string kListing = "[{\"username\":\"alice\"}]\n";

// The tests that expect kListing need the shared user list to stay as it is. The POST and DELETE
// requests sent here are therefore ones that end in a redirect or a 400.
class ServerExchangeTest : public SharedServiceTest {};

// A complete 1.1 request without a Connection field, so it leaves the connection open and can be
// appended to another request. It is a std::string so that + joins it with literals.
const std::string kGet = "GET /api/users HTTP/1.1\r\nHost: x\r\n\r\n";

// The path is cleaned and the query is carried over unchanged. The "&" of the query becomes
// "&amp;" in the HTML link but stays plain in Location. POST and DELETE get the same 301 with
// neither type nor body.
TEST_F(ServerExchangeTest, NonCanonicalPathsRedirect) {
    struct Case {
        std::string method, target, location, type, body;
    };
    const Case cases[] = {
        {"GET", "/api//users", "/api/users", "text/html; charset=utf-8",
         "<a href=\"/api/users\">Moved Permanently</a>.\n\n"},
        {"GET", "/api/./users/../users?x=1&y=2", "/api/users?x=1&y=2", "text/html; charset=utf-8",
         "<a href=\"/api/users?x=1&amp;y=2\">Moved Permanently</a>.\n\n"},
        {"POST", "/api//users", "/api/users", "", ""},
        {"DELETE", "/api/users/./bob", "/api/users/bob", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const HttpReply reply = request(port(), c.method, c.target);
        EXPECT_EQ(reply.status, 301);
        EXPECT_EQ(reply.header("Location"), c.location);
        // A missing Content-Type is read as empty, which is what the POST and DELETE rows expect.
        EXPECT_EQ(reply.header("Content-Type").value_or(""), c.type);
        EXPECT_EQ(reply.body, c.body);
        // The field must be present even for an empty body: the POST and DELETE rows expect "0",
        // not an absent length.
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_TRUE(reply.header("Date").has_value());
    }

    // HEAD: the GET's type, no body and so no length.
    Connection connection(port());
    ASSERT_TRUE(connection.send("HEAD /api//users HTTP/1.1\r\nHost: x\r\n\r\n"));
    const HttpReply head = connection.read(true);
    EXPECT_EQ(head.status, 301);
    EXPECT_EQ(head.header("Location"), "/api/users");
    EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE(head.header("Content-Length").has_value());
    // Nothing but the next reply follows the head.
    ASSERT_TRUE(connection.send(kGet));
    EXPECT_EQ(connection.read().body, kListing);
}

TEST_F(ServerExchangeTest, ConnectIsRoutedUnnormalised) {
    // Not redirected: the doubled slash reaches the page handler, which knows no such page.
    const HttpReply reply = request(port(), "CONNECT", "/api//users");
    EXPECT_EQ(reply.status, 404);
    // The clean path gives 405 where the doubled slash gives 404, so CONNECT does go through the
    // route table, with its path taken as sent.
    EXPECT_EQ(request(port(), "CONNECT", "/api/users").status, 405);
}

TEST_F(ServerExchangeTest, RoutedRepliesCarryDateAndSortedFields) {
    const HttpReply reply = request(port(), "PUT", "/api/users");
    EXPECT_EQ(reply.status, 405);
    // The lines below dereference the field, so the test must stop here if it is missing.
    ASSERT_TRUE(reply.header("Date").has_value());
    // The time changes from run to run, so the sample serves for its length of 29 characters and
    // the value is checked by shape alone.
    EXPECT_EQ(reply.header("Date")->size(), std::string("Sun, 06 Nov 1994 08:49:37 GMT").size());
    EXPECT_EQ(reply.header("Date")->substr(reply.header("Date")->size() - 4), " GMT");
    std::vector<std::string> names;
    for (const auto& [name, value] : reply.headers) names.push_back(name);
    // The order counts as well as the names: the first two are sorted, and Date, Content-Length
    // and Connection follow in this fixed order.
    const std::vector<std::string> expected = {"Content-Type", "X-Content-Type-Options", "Date", "Content-Length",
                                               "Connection"};
    EXPECT_EQ(names, expected);
}

// Unlike the redirected HEAD above, this reply states the length a GET-like body would have,
// though no body follows it.
TEST_F(ServerExchangeTest, HeadOn405CountsTheTextWithoutSendingIt) {
    Connection connection(port());
    ASSERT_TRUE(connection.send("HEAD /api/users HTTP/1.1\r\nHost: x\r\n\r\n"));
    const HttpReply head = connection.read(true);
    EXPECT_EQ(head.status, 405);
    // The length counts bytes, not characters. In UTF-8 the twelve Hangul syllables take 36 bytes,
    // and two spaces, the full stop and the newline make 40.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(std::string("허용되지 않는 메소드입니다.\n").size()));
    // A second exchange on the same connection is what reveals a body sent by mistake, since its
    // bytes would stand before the next status line.
    ASSERT_TRUE(connection.send(kGet));
    const HttpReply next = connection.read();
    EXPECT_EQ(next.status, 200) << "a HEAD body leaked into the stream";
    EXPECT_EQ(next.body, kListing);
}

// The reply names Connection when the outcome departs from the default of the request's version:
// "close" on 1.1 and "keep-alive" on 1.0. A 1.0 request that asks for nothing is closed without
// the field.
TEST_F(ServerExchangeTest, KeepAliveRules) {
    struct Case {
        const char* name;
        std::string request;
        bool staysOpen;
        std::optional<std::string> connectionField;
        const char* statusLine;
    };
    const Case cases[] = {
        {"1.1 default", kGet, true, std::nullopt, "1.1"},
        {"1.1 close", "GET /api/users HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, "close", "1.1"},
        {"1.1 Close in a list", "GET /api/users HTTP/1.1\r\nHost: x\r\nConnection: foo, Close\r\n\r\n", false,
         "close", "1.1"},
        {"1.0 default", "GET /api/users HTTP/1.0\r\n\r\n", false, std::nullopt, "1.0"},
        {"1.0 keep-alive", "GET /api/users HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, "keep-alive", "1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(port());
        ASSERT_TRUE(connection.send(c.request));
        const HttpReply reply = connection.read();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, kListing);
        // Both sides are optional, so std::nullopt demands that the field is absent, not merely
        // empty.
        EXPECT_EQ(reply.header("Connection"), c.connectionField);
        if (c.staysOpen) {
            // The row's own request is repeated instead of kGet, so the 1.0 row asks for
            // keep-alive again and stays on 1.0.
            ASSERT_TRUE(connection.send(c.request));
            EXPECT_EQ(connection.read().body, kListing);
        } else {
            EXPECT_TRUE(connection.closedByPeer(std::chrono::seconds(5)));
        }
    }
}

// All four requests go out in one send before a reply is read. The PUT handler leaves "abc"
// unread, so the server has to skip exactly those three bytes or they would become part of the
// next request line.
TEST_F(ServerExchangeTest, PipelinedRequestsAnsweredInOrder) {
    Connection connection(port());
    ASSERT_TRUE(connection.send(kGet + "PUT /api/users HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc" + kGet +
                                "GET /nothing-here HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(connection.read().status, 200);
    EXPECT_EQ(connection.read().status, 405);
    const HttpReply third = connection.read();
    EXPECT_EQ(third.status, 200);
    EXPECT_EQ(third.body, kListing);
    EXPECT_EQ(connection.read().status, 404);
}

// The limit is exclusive: 262143 unread bytes keep the connection and 262144 close it. It counts
// body data, not chunk framing: the "chunked just under" row sends 14 bytes of framing as well,
// 262157 in all, and still stays open.
TEST_F(ServerExchangeTest, UnreadBodyIsSkippedUpTo256KiB) {
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
        bool staysOpen;
    };
    const Case cases[] = {
        {"small", 1000, false, true},
        {"just under", 256 * 1024 - 1, false, true},
        {"at the limit", 256 * 1024, false, false},
        {"1 MiB", 1024 * 1024, false, false},
        {"small chunked", 1000, true, true},
        {"chunked just under", 256 * 1024 - 1, true, true},
        {"chunked at the limit", 256 * 1024, true, false},
        {"large chunked", 300 * 1024, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string put = "PUT /api/users HTTP/1.1\r\nHost: x\r\n";
        const std::string body(c.size, 'b');
        if (c.chunked) {
            char size[32];
            // Chunk sizes are written in hexadecimal, so 1000 becomes "3e8".
            std::snprintf(size, sizeof size, "%zx", c.size);
            put += "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
        } else {
            put += "Content-Length: " + std::to_string(c.size) + "\r\n\r\n" + body;
        }
        Connection connection(port());
        // The GET is sent right behind the body. If the connection stays open, its reply shows
        // that skipping stopped at the exact end of the body; otherwise it goes unanswered.
        ASSERT_TRUE(connection.send(put + kGet));
        const HttpReply reply = connection.read();
        EXPECT_EQ(reply.status, 405);
        if (c.staysOpen) {
            EXPECT_FALSE(reply.header("Connection").has_value());
            const HttpReply next = connection.read();
            EXPECT_EQ(next.status, 200);
            EXPECT_EQ(next.body, kListing);
        } else {
            // The close is announced in the head of the 405. A chunked body declares no total
            // size, so the server must have found it too long before it sends that head.
            EXPECT_EQ(reply.header("Connection"), "close");
            EXPECT_TRUE(connection.closedByPeer(std::chrono::seconds(5)));
        }
    }
}

TEST_F(ServerExchangeTest, ChunkedBodyReachesTheHandler) {
    // Split across chunks with an extension; the handler sees one JSON text.
    // An invalid name proves the body was decoded and read: 400 from the handler.
    Connection connection(port());
    const std::string json = "{\"username\":\"bad name\",\"password\":\"pw\"}";
    // The cut falls inside the first key, after {"username and before its closing quote, so
    // neither chunk is valid JSON alone. The sizes are 10 and 29 bytes, sent as "a" and "1d".
    const std::string first = json.substr(0, 10), second = json.substr(10);
    char a[16], b[16];
    std::snprintf(a, sizeof a, "%zx", first.size());
    std::snprintf(b, sizeof b, "%zx", second.size());
    ASSERT_TRUE(connection.send("POST /api/users HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n" +
                                std::string(a) + ";ext=1\r\n" + first + "\r\n" + b + "\r\n" + second + "\r\n0\r\n\r\n" +
                                kGet));
    const HttpReply reply = connection.read();
    EXPECT_EQ(reply.status, 400);
    EXPECT_FALSE(reply.body.empty());
    // A 400 from the handler does not close the connection, since the body was read to its end.
    EXPECT_FALSE(reply.header("Connection").has_value());
    EXPECT_EQ(connection.read().body, kListing) << "the chunked body was not consumed exactly";
}

TEST_F(ServerExchangeTest, ContinueOnlyWhenTheHandlerReadsTheBody) {
    // POST reads its body: the interim 100 comes first, then the reply.
    {
        Connection connection(port());
        // Only the head is sent at first, as a client does that waits for permission. The mixed
        // case of "100-Continue" checks that the expectation is matched without regard to case.
        ASSERT_TRUE(connection.send("POST /api/users HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                    "Expect: 100-Continue\r\nContent-Length: 2\r\n\r\n"));
        const HttpReply interim = connection.read();
        EXPECT_EQ(interim.status, 100);
        EXPECT_EQ(interim.reason, "Continue");
        // These are exactly the two bytes declared. They are valid JSON but not an acceptable
        // user, so the reply is 400 and no user is added.
        ASSERT_TRUE(connection.send("{}"));
        const HttpReply reply = connection.read();
        EXPECT_EQ(reply.status, 400);
        // The body was read to its end, so the connection carries on.
        ASSERT_TRUE(connection.send(kGet));
        EXPECT_EQ(connection.read().body, kListing);
    }
    // PUT never reads it: no 100, the reply, and the connection closes since
    // what the client sends next is unknown.
    {
        Connection connection(port());
        // The five declared bytes are never sent. That size is far below the skipping limit tested
        // above, so the close comes from the unanswered expectation and not from the length.
        ASSERT_TRUE(connection.send("PUT /api/users HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                    "Content-Length: 5\r\n\r\n"));
        const HttpReply reply = connection.read();
        EXPECT_EQ(reply.status, 405);
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_TRUE(connection.closedByPeer(std::chrono::seconds(5)));
    }
}

TEST_F(ServerExchangeTest, LongBodiesAreChunkedFor11AndCloseDelimitedFor10) {
    // A listing longer than 2048 bytes without a length from the handler.
    TempDir dir;
    std::string file;
    std::string expected = "[";
    for (int i = 0; i < 200; ++i) {
        const std::string name = "user" + std::to_string(i);
        // The expected listing is built in file order, with user10 after user9. Sorting by name
        // would put user10 right after user1 and fail the comparison.
        file += name + ":$apr1$x$y\n";
        expected += std::string(i ? "," : "") + "{\"username\":\"" + name + "\"}";
    }
    expected += "]\n";
    // Guards the premise of the test. The listing has 4492 bytes; with fewer users it could drop
    // to 2048 or less and the checks below would no longer concern a long body.
    ASSERT_GT(expected.size(), 2048u);
    dir.write("users.htpasswd", file);
    // The shared service lists one user, so this test starts its own. As dir is declared before
    // service, it is destroyed after it.
    auto service = Service::start(dir);
    ASSERT_TRUE(service->running());

    Connection connection(service->port());
    ASSERT_TRUE(connection.send("GET /api/users HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    const HttpReply chunked = connection.read();
    EXPECT_TRUE(chunked.chunked);
    // Chunk framing replaces the length, so the two must not appear together.
    EXPECT_FALSE(chunked.header("Content-Length").has_value());
    EXPECT_EQ(chunked.body, expected);
    // The chunked reply ended cleanly: the connection carries the next request.
    ASSERT_TRUE(connection.send("PUT /api/users HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(connection.read().status, 405);

    Connection old(service->port());
    // The client asks for keep-alive, and with the short listing in KeepAliveRules it gets it.
    // Here the body has no stated length and 1.0 has no chunked coding, so closing is the one way
    // to mark the end.
    ASSERT_TRUE(old.send("GET /api/users HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    // The raw bytes are examined so that framing written into the body by mistake would show up in
    // the comparison.
    const std::string raw = old.readRaw(std::chrono::seconds(5));
    EXPECT_EQ(raw.find("Transfer-Encoding"), std::string::npos);
    EXPECT_EQ(raw.find("Content-Length"), std::string::npos);
    // 17 is the length of the status line with its line end.
    EXPECT_EQ(raw.substr(0, 17), "HTTP/1.0 200 OK\r\n");
    // Without this stop a missing blank line would go unnoticed below: npos + 4 wraps round to 3,
    // and the comparison would start inside the status line.
    ASSERT_NE(raw.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), expected);  // ended by the close
}

}  // namespace
}  // namespace quorvane::testing
