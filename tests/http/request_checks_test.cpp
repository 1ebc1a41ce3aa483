// The head checks that decide whether a request reaches the route table, and
// the server's own reply text when it does not.
#include <gtest/gtest.h>

#include "http/header_tokens.hpp"
#include "http/request_checks.hpp"

namespace quorvane::http {
namespace {

// Feeds tables of request heads and literal strings to the checks and compares the outcomes
// exactly. Each row of the head table becomes a Request, which checkRequestHead either accepts or
// turns down with a status and a detail. The reply test takes pairs of that same shape and pins
// the full text rejectionReply makes of them, while rejectVersion is given raw request text
// instead of a Request. The last two tests cover token matching, first within one value, then
// across repeated fields. The tests share no state.
struct HeadCase {
    const char* name;
    unsigned major, minor;
    const char* method;
    // A list of pairs, not a map, so a row can repeat a name and fix the order of its fields.
    std::vector<std::pair<std::string, std::string>> fields;
    int status;  // 0: accepted
    // Compared on refused rows only; there "" means the refusal must carry no detail, as with the
    // 501 rows.
    const char* detail;
};

TEST(CheckRequestHead, Table) {
    // Rows that break two rules pin which one is reported. Version 2.0 with gzip gives 501, not
    // 505, so the coding is judged before the version; version 0.9 without Host gives 505, not
    // 400. A length beside gzip gives 400, not 501, and is refused on 1.0 too, where a coding
    // alone is ignored.
    const HeadCase cases[] = {
        {"plain 1.1", 1, 1, "GET", {{"Host", "x"}}, 0, ""},
        {"1.0 without Host", 1, 0, "GET", {}, 0, ""},
        {"1.1 without Host", 1, 1, "GET", {}, 400, "missing required Host header"},
        {"CONNECT without Host", 1, 1, "CONNECT", {}, 0, ""},
        {"empty Host is a Host", 1, 1, "GET", {{"Host", ""}}, 0, ""},
        {"two Hosts", 1, 1, "GET", {{"Host", "a"}, {"host", "a"}}, 400, "too many Host headers"},
        {"two Hosts on 1.0", 1, 0, "GET", {{"Host", "a"}, {"Host", "b"}}, 400, "too many Host headers"},
        {"Host with a space", 1, 1, "GET", {{"Host", "a b"}}, 400, "malformed Host header"},
        {"Host with a slash", 1, 1, "GET", {{"Host", "a/b"}}, 400, "malformed Host header"},
        {"IPv6 Host", 1, 1, "GET", {{"Host", "[::1]:8000"}}, 0, ""},
        {"bad field name", 1, 1, "GET", {{"Host", "x"}, {"Bad Name", "v"}}, 400, "invalid header name"},
        {"bad field value", 1, 1, "GET", {{"Host", "x"}, {"X", "a\x01"}}, 400, "invalid header value"},
        {"DEL in value", 1, 1, "GET", {{"Host", "x"}, {"X", "a\x7f"}}, 400, "invalid header value"},
        {"tab and UTF-8 in value", 1, 1, "GET", {{"Host", "x"}, {"X", "a\tb \xed\x95\x9c"}}, 0, ""},
        {"chunked", 1, 1, "POST", {{"Host", "x"}, {"Transfer-Encoding", "chunked"}}, 0, ""},
        {"CHUNKED", 1, 1, "POST", {{"Host", "x"}, {"Transfer-Encoding", "CHUNKED"}}, 0, ""},
        {"gzip", 1, 1, "POST", {{"Host", "x"}, {"Transfer-Encoding", "gzip"}}, 501, ""},
        {"gzip, chunked", 1, 1, "POST", {{"Host", "x"}, {"Transfer-Encoding", "gzip, chunked"}}, 501, ""},
        {"two codings fields", 1, 1, "POST",
         {{"Host", "x"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, 501, ""},
        {"coding ignored on 1.0", 1, 0, "POST", {{"Transfer-Encoding", "gzip"}}, 0, ""},
        {"length beside a coding", 1, 1, "POST", {{"Host", "x"}, {"Transfer-Encoding", "gzip"}, {"Content-Length", "5"}},
         400, ""},
        {"length beside a coding on 1.0", 1, 0, "POST", {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, 400,
         ""},
        {"coding before version", 2, 0, "GET", {{"Transfer-Encoding", "gzip"}}, 501, ""},
        {"version 2.0", 2, 0, "GET", {{"Host", "x"}}, 505, "unsupported protocol version"},
        {"version 0.9", 0, 9, "GET", {}, 505, "unsupported protocol version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        request.versionMajor = c.major;
        request.versionMinor = c.minor;
        request.method = c.method;
        // The fields are added one by one because the rows with two Hosts need both to reach the
        // check.
        for (const auto& [n, v] : c.fields) request.headers.add(n, v);
        const HeadCheck checked = checkRequestHead(request);
        if (c.status == 0) {
            EXPECT_TRUE(checked.ok());
            continue;
        }
        // Ends the whole test, not just this row, so failure() is never asked of an accepted head.
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.failure().status, c.status);
        EXPECT_EQ(checked.failure().detail, c.detail);
    }
}

TEST(RejectVersion, TellsOtherVersionsFromGarbage) {
    EXPECT_EQ(rejectVersion("GET / HTTP/2.0\r\nHost: x\r\n").status, 505);
    EXPECT_EQ(rejectVersion("GET / HTTP/0.9\r\n").status, 505);
    // The version is recognised without a line end after it.
    EXPECT_EQ(rejectVersion("GET / HTTP/3.1").status, 505);
    EXPECT_EQ(rejectVersion("GET / HTTP/1.x\r\n").status, 400);
    // A version is one digit, a dot and one digit, so 20.0 counts as malformed (400) rather than
    // unsupported (505).
    EXPECT_EQ(rejectVersion("GET / HTTP/20.0\r\n").status, 400);
    EXPECT_EQ(rejectVersion("GET / FTP/2.0\r\n").status, 400);
    EXPECT_EQ(rejectVersion("garbage").status, 400);
}

TEST(RejectionReply, Texts) {
    // With no detail, the ": " after the reason is left out as well. The reply has no
    // Content-Length; closing the connection marks the end of the body.
    EXPECT_EQ(rejectionReply({400, {}}),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
              "400 Bad Request");
    // The detail shows up twice, in the status line and in the body.
    EXPECT_EQ(rejectionReply({400, "missing required Host header"}),
              "HTTP/1.1 400 Bad Request: missing required Host header\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: missing required Host header");
    EXPECT_EQ(rejectionReply({505, "unsupported protocol version"}),
              "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nConnection: close\r\n\r\n505 HTTP Version Not Supported: unsupported protocol "
              "version");
    // Without a detail, a 501 still has a body that differs from its status line.
    EXPECT_EQ(rejectionReply({501, {}}),
              "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
              "Unsupported transfer encoding");
}

// A token must equal a whole comma-separated element once surrounding blanks and tabs are dropped,
// so "closed" and "unclose" do not contain "close". Letter case in the value is ignored; the
// tokens asked for here are all lower case.
TEST(HasToken, BoundariesAndCase) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"close", "close", true},
        {"Close", "close", true},
        {"keep-alive, close", "close", true},
        {"close,keep-alive", "keep-alive", true},
        {"\tclose ", "close", true},
        {"closed", "close", false},
        {"unclose", "close", false},
        {"100-continue", "100-continue", true},
        {"100-Continue", "100-continue", true},
        {"100-continued", "100-continue", false},
        {"", "close", false},
    };
    for (const auto& [value, token, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(hasToken(value, token), expected);
    }
}

TEST(FieldsContainToken, AcrossFieldsAndElements) {
    Headers headers;
    headers.add("Connection", "Upgrade");
    headers.add("connection", " foo , CLOSE ");
    // Only the second field can satisfy this: its name differs in case and its element is "CLOSE"
    // between blanks.
    EXPECT_TRUE(fieldsContainToken(headers, "Connection", "close"));
    EXPECT_FALSE(fieldsContainToken(headers, "Connection", "keep-alive"));
    // A token is compared with single elements, so text spanning a comma never matches, although
    // the second field reads the same apart from letter case.
    EXPECT_FALSE(fieldsContainToken(headers, "Connection", "foo , close"));
}

}  // namespace
}  // namespace quorvane::http
