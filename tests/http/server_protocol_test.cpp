// Black-box: requests the server answers itself, before any handler, against
// the real binary over loopback. Each case is one raw request on a fresh
// connection; the server must reply with the given status and then close.
#include <gtest/gtest.h>

#include <string>

#include "shared_service.hpp"
#include "support/service.hpp"

namespace quorvane::testing {
namespace {

// The value is 1048576 + 4096 = 1052672 bytes, and the tests below pin it as inclusive: a head of
// exactly this size is served and one a byte longer gets 431. It has to move together with the
// server's own limit.
constexpr std::size_t kHeadLimit = (1u << 20) + 4096;

// The caller owns the Connection and passes it in, so after exchange() returns it can still check
// that the peer closes, or send a second request on the same socket.
class ServerProtocolTest : public SharedServiceTest {
protected:
    // Sends raw bytes on a new connection and reads one reply.
    static HttpReply exchange(std::string_view bytes, Connection& connection, bool head = false) {
        // This is an EXPECT because the ASSERT macros return without a value and cannot be used in
        // a function that returns a reply. A failed send is recorded and the read is still tried.
        EXPECT_TRUE(connection.send(bytes));
        return connection.read(head);
    }
};

struct RefusedCase {
    const char* name;
    std::string request;
    int status;
    std::string body;  // the whole reply body; the status line's reason repeats it after the code
};

// The expected body is compared whole, so a changed wording fails here as much as a changed
// status. Some refusals add a detail after the reason, some are the bare "400 Bad Request", and
// the 501 replies carry text without a code. In the control byte case the escape \x01 ends before
// the z, which is no hex digit, so the value sent is a, byte 1, z.
TEST_F(ServerProtocolTest, UnroutableHeadsGetTheServersOwnReplyAndClose) {
    const RefusedCase cases[] = {
        {"missing Host on 1.1", "GET /api/users HTTP/1.1\r\n\r\n", 400, "400 Bad Request: missing required Host header"},
        {"two Hosts", "GET /api/users HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400,
         "400 Bad Request: too many Host headers"},
        {"Host with a space", "GET /api/users HTTP/1.1\r\nHost: a b\r\n\r\n", 400,
         "400 Bad Request: malformed Host header"},
        {"Host with a quote", "GET /api/users HTTP/1.1\r\nHost: a\"b\r\n\r\n", 400,
         "400 Bad Request: malformed Host header"},
        {"space in a field name", "GET /api/users HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n", 400,
         "400 Bad Request: invalid header name"},
        {"control byte in a value", std::string("GET /api/users HTTP/1.1\r\nHost: x\r\nX-A: a\x01z\r\n\r\n"), 400,
         "400 Bad Request: invalid header value"},
        {"invalid escape", "GET /api/%zzusers HTTP/1.1\r\nHost: x\r\n\r\n", 400,
         "400 Bad Request: invalid percent-escape in the request target"},
        {"truncated escape", "GET /api/users% HTTP/1.1\r\nHost: x\r\n\r\n", 400,
         "400 Bad Request: invalid percent-escape in the request target"},
        {"relative target", "GET api/users HTTP/1.1\r\nHost: x\r\n\r\n", 400, "400 Bad Request: malformed request target"},
        {"garbage line", "HELLO\r\n\r\n", 400, "400 Bad Request"},
        {"conflicting lengths", "POST /api/users HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         400, "400 Bad Request"},
        {"HTTP/2.0", "GET /api/users HTTP/2.0\r\nHost: x\r\n\r\n", 505,
         "505 HTTP Version Not Supported: unsupported protocol version"},
        {"HTTP/0.9", "GET /api/users HTTP/0.9\r\n\r\n", 505,
         "505 HTTP Version Not Supported: unsupported protocol version"},
        {"gzip coding", "POST /api/users HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501,
         "Unsupported transfer encoding"},
        {"gzip then chunked", "POST /api/users HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         501, "Unsupported transfer encoding"},
        // A length beside a coding frames the body two ways, whichever
        // comes first and whatever the coding.
        {"length then chunked", "POST /api/users HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400, "400 Bad Request"},
        {"chunked then length", "POST /api/users HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
         400, "400 Bad Request"},
        {"length then gzip", "POST /api/users HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n",
         400, "400 Bad Request"},
        {"gzip then length", "POST /api/users HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
         400, "400 Bad Request"},
        {"both on 1.0", "POST /api/users HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
         400, "400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended with the server closing its connection, so a socket cannot be
        // carried over to the next one.
        Connection connection(port());
        const HttpReply reply = exchange(c.request, connection);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        // header() gives an optional, so a reply that lacks the header fails this comparison too.
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_FALSE(reply.header("Date").has_value()) << "the server's own replies carry no Date";
        EXPECT_TRUE(connection.closedByPeer(std::chrono::seconds(5)));
    }
    // The process is shared by the whole suite, so this catches a refusal that was answered
    // properly but brought the service down, before later tests fail for a reason that is hard to
    // trace.
    EXPECT_TRUE(service_->running());
}

// These are the accepted counterparts of the Host refusals above. A 200 with the user list shows
// that the request got past the head checks and reached the API route, including the absolute
// target, whose path is /api/users.
TEST_F(ServerProtocolTest, HostRules) {
    // HTTP/1.0 needs no Host; an empty Host is still one Host; an absolute
    // target is accepted and routed by its path.
    const std::pair<const char*, std::string> accepted[] = {
        {"1.0 without Host", "GET /api/users HTTP/1.0\r\n\r\n"},
        {"empty Host", "GET /api/users HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n"},
        {"IPv6 Host with port", "GET /api/users HTTP/1.1\r\nHost: [::1]:8000\r\nConnection: close\r\n\r\n"},
        {"absolute form", "GET http://example.com/api/users HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& [name, request] : accepted) {
        SCOPED_TRACE(name);
        Connection connection(port());
        const HttpReply reply = exchange(request, connection);
        EXPECT_EQ(reply.status, 200);
        // The single user comes from the password file that the shared fixture writes, so a change
        // there must be matched here.
        EXPECT_EQ(reply.body, "[{\"username\":\"alice\"}]\n");
    }
}

// Builds a valid head of exactly `total` bytes by stretching one field. The fixed text takes 60
// bytes before the padding and 4 after it, so kHeadLimit gives 1052672 - 64 = 1052608 padding
// bytes. `total` must be at least 64, or the unsigned subtraction wraps to a huge length.
std::string headOfSize(std::size_t total) {
    const std::string start = "GET /api/users HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(total - start.size() - end.size(), 'p') + end;
}

// At 1052671 bytes nearly the whole head is one field value, so this also shows that a single
// field may take up almost all of the allowance.
TEST_F(ServerProtocolTest, HeadJustUnderTheLimitIsServed) {
    Connection connection(port());
    const HttpReply reply = exchange(headOfSize(kHeadLimit - 1), connection);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[{\"username\":\"alice\"}]\n");
}

// A head of `total` bytes made of fields of about 50 bytes each, the last
// one padded to size.
std::string headOfSmallFields(std::size_t total) {
    std::string head = "GET /api/users HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    // Stops once 200 bytes or fewer are left. At the sizes used here a field takes 49 to 53 bytes,
    // growing with the digits of its number, so more than 140 bytes always remain for the last
    // field and its padding cannot go negative.
    for (int i = 0; head.size() + 200 < total; ++i) head += "X-Field-" + std::to_string(i) + ": " + std::string(36, 'v') + "\r\n";
    const std::string last = "X-Last: ";
    // The 4 stands for the line end of this field and the blank line that closes the head. The
    // size of `head` is read before the append changes it, so the result is exactly `total` bytes.
    head += last + std::string(total - head.size() - last.size() - 4, 'p') + "\r\n\r\n";
    return head;
}

TEST_F(ServerProtocolTest, WholeHeadIsHeldToTheLimit) {
    // The parser counts only what it has not parsed yet, so the request line
    // and the fields before the last one must still count.
    struct Case {
        const char* name;
        std::string head;
        int status;
    };
    // Both shapes are tried at the limit and one byte past it. With one long field nearly all
    // bytes sit in a single value, while with many small fields nearly all of them have been
    // parsed by the time the last field arrives, so a count of unparsed bytes alone would let the
    // second shape through.
    const Case cases[] = {
        {"one long field at the limit", headOfSize(kHeadLimit), 200},
        {"one long field a byte over", headOfSize(kHeadLimit + 1), 431},
        {"many fields at the limit", headOfSmallFields(kHeadLimit), 200},
        {"many fields a byte over", headOfSmallFields(kHeadLimit + 1), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the builders themselves: a 431 case must be exactly one byte over, so 1052673 - 1
        // = 1052672. Without this an error in the padding could make a case pass while testing
        // some other size.
        ASSERT_EQ(c.head.size() - (c.status == 431 ? 1 : 0), kHeadLimit);
        Connection connection(port());
        const HttpReply reply = exchange(c.head, connection);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 431) {
            EXPECT_EQ(reply.header("Connection"), "close");
            EXPECT_TRUE(connection.closedByPeer(std::chrono::seconds(5)));
        }
    }
}

// Here the head is 4096 bytes too long, so the server can decide to refuse it while input is still
// unread. Closing a socket in that state may reset the connection and lose the reply, so the full
// status, headers and body are checked as well as the close.
TEST_F(ServerProtocolTest, HeadOverTheLimitGets431AndClose) {
    Connection connection(port());
    const HttpReply reply = exchange(headOfSize(kHeadLimit + 4096), connection);
    EXPECT_EQ(reply.status, 431);
    EXPECT_EQ(reply.reason, "Request Header Fields Too Large");
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.body, "431 Request Header Fields Too Large");
    EXPECT_TRUE(connection.closedByPeer(std::chrono::seconds(5)));
}

// HTTP defines 100-continue as the expectation, and any other value may be refused with 417.
// Unlike the refusals in the table above, this reply has an empty body and does carry a Date.
TEST_F(ServerProtocolTest, UnknownExpectationGets417AndClose) {
    Connection connection(port());
    const HttpReply reply =
        exchange("POST /api/users HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\nContent-Length: 2\r\n\r\n{}", connection);
    EXPECT_EQ(reply.status, 417);
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.header("Content-Length"), "0");
    EXPECT_TRUE(reply.header("Date").has_value());
    EXPECT_TRUE(connection.closedByPeer(std::chrono::seconds(5)));
}

TEST_F(ServerProtocolTest, StarTarget) {
    {
        // The two halves use separate connections because they end differently: OPTIONS leaves its
        // socket open, while GET with the same target is refused and closed.
        Connection connection(port());
        const HttpReply reply = exchange("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", connection);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Length"), "0");
        EXPECT_TRUE(reply.body.empty());
        EXPECT_TRUE(reply.header("Date").has_value());
        // Served like any request: the connection stays open for the next one.
        const HttpReply next = exchange("GET /api/users HTTP/1.1\r\nHost: x\r\n\r\n", connection);
        EXPECT_EQ(next.status, 200);
    }
    {
        Connection connection(port());
        const HttpReply reply = exchange("GET * HTTP/1.1\r\nHost: x\r\n\r\n", connection);
        EXPECT_EQ(reply.status, 400);
        // The request did not ask for a close, and HTTP/1.1 keeps connections open by default, so
        // this header is the server's own decision.
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_EQ(reply.header("Content-Length"), "0");
        EXPECT_TRUE(reply.header("Date").has_value());
        EXPECT_TRUE(reply.body.empty());
        EXPECT_TRUE(connection.closedByPeer(std::chrono::seconds(5)));
    }
}

// HTTP/1.0 has no transfer codings, so a 1.0 request that names one has
// framing the two ends may read differently: it is answered, and then the
// connection closes even though keep-alive was asked for.
TEST_F(ServerProtocolTest, Http10WithTransferEncodingIsAnsweredThenClosed) {
    // Both requests ask for keep-alive, so the close checked below can be put down to the coding.
    // The chunked one also sends its empty body, the five bytes of the zero chunk, which must not
    // be answered as a second request.
    const std::pair<const char*, std::string> cases[] = {
        {"chunked GET", "GET /api/users HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"gzip GET", "GET /api/users HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: gzip\r\n\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Connection connection(port());
        const HttpReply reply = exchange(bytes, connection);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "[{\"username\":\"alice\"}]\n");
        EXPECT_FALSE(reply.header("Connection").has_value()) << "a 1.0 reply closes without saying so";
        EXPECT_TRUE(connection.closedByPeer(std::chrono::seconds(5)));
    }
    // The same request without a coding keeps its connection.
    Connection connection(port());
    // This control case shows that keep-alive does work on 1.0. The second exchange on the same
    // socket proves that the connection really stayed open, beyond what the header promises.
    const HttpReply reply = exchange("GET /api/users HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", connection);
    EXPECT_EQ(reply.header("Connection"), "keep-alive");
    EXPECT_EQ(exchange("GET /api/users HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", connection).status, 200);
}

TEST_F(ServerProtocolTest, PeerThatLeavesMidHeadIsNoHarm) {
    {
        Connection connection(port());
        // The head stops inside a field name with no line end, so the server is still waiting for
        // more when the block ends and the socket goes away.
        ASSERT_TRUE(connection.send("GET /api/users HTTP/1.1\r\nHost: x\r\nX-Half"));
    }  // closed here
    // Uses a new connection, so a 200 shows that the abandoned one neither stopped the service nor
    // kept it from serving others.
    const HttpReply reply = request(port(), "GET", "/api/users");
    EXPECT_EQ(reply.status, 200);
}

}  // namespace
}  // namespace quorvane::testing
