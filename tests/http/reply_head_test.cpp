// Reply heads: field order, the length/chunking decision, content type,
// bodiless statuses, HEAD, and when the connection stays open.
#include <gtest/gtest.h>

#include "http/reply_head.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quorvane::http {
namespace {

// The date is passed in and not read from a clock, so whole heads can be compared as text.
constexpr std::string_view kDate = "Sun, 20 Dec 2026 06:16:32 GMT";

// The default facts describe an HTTP/1.1 request other than HEAD that leaves the connection open.
ExchangeFacts http11() { return {}; }
// An HTTP/1.0 client that did not ask for keep-alive expects the connection to close, hence
// wantsClose.
ExchangeFacts http10() {
    ExchangeFacts f;
    f.http11 = false;
    f.wantsClose = true;
    return f;
}
// Leaves wantsClose unset, so that the connection can stay open if the reply allows it.
ExchangeFacts http10KeepAlive() {
    ExchangeFacts f;
    f.http11 = false;
    f.http10KeepAlive = true;
    return f;
}

// Starts from an empty head for every call, so nothing carries over between two replies.
ReplyHead compose(const Response& response, const ExchangeFacts& facts) {
    ReplyHead head;
    composeReplyHead(response, facts, kDate, head);
    return head;
}

Response withBody(std::string body, int status = 200) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Names are brought into canonical case and sorted, while equal names keep the order in which they
// were added, since that order can matter to the receiver. Date and Content-Length come after the
// handler's fields and are not sorted among them.
TEST(ReplyHead, HandlerFieldsSortedThenServerFields) {
    Response r = withBody("hello");
    r.headers.set("x-zeta", "1");
    r.headers.set("Content-Type", "application/json");
    r.headers.add("X-Alpha", "first");
    r.headers.add("x-alpha", "second");  // same name: kept in the order added
    const auto head = compose(r, http11());
    EXPECT_EQ(head.text,
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: application/json\r\n"
              "X-Alpha: first\r\n"
              "X-Alpha: second\r\n"
              "X-Zeta: 1\r\n"
              "Date: Sun, 20 Dec 2026 06:16:32 GMT\r\n"
              "Content-Length: 5\r\n"
              "\r\n");
    EXPECT_EQ(head.framing, BodyFraming::contentLength);
    EXPECT_EQ(head.length, 5u);
    EXPECT_FALSE(head.closeAfter);
}

// More fields, and longer names, than the head is usually composed with:
// order, stability among equal names and canonical case hold all the same.
TEST(ReplyHead, ManyAndLongFieldsKeepTheirOrder) {
    Response r = withBody("");
    // Added from X-F119 down to X-F100, the reverse of the expected order, so the sort has work to
    // do.
    for (int i = 19; i >= 0; --i) r.headers.add("x-f" + std::to_string(100 + i), std::to_string(i));
    r.headers.add("X-F105", "again");  // same name, added last: stays second
    const std::string longName(600, 'n');
    r.headers.add(longName, "long");
    std::string expected = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 20; ++i) {
        expected += "X-F" + std::to_string(100 + i) + ": " + std::to_string(i) + "\r\n";
        if (i == 5) expected += "X-F105: again\r\n";
    }
    // The status line with its line break is 17 characters long, so the long field is inserted
    // right behind it: in canonical case it starts with N, which sorts before X.
    expected = expected.substr(0, 17) + "N" + longName.substr(1) + ": long\r\n" + expected.substr(17);
    expected += "Date: Sun, 20 Dec 2026 06:16:32 GMT\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(compose(r, http11()).text, expected);
}

TEST(ReplyHead, LengthOrChunkingByBodySize) {
    // A body of up to 2048 bytes gets a Content-Length. From 2049 on HTTP/1.1 uses chunks, and
    // HTTP/1.0, which has no chunks, marks the end of the body by closing. That is why a
    // keep-alive client still loses its connection at 2049 bytes but keeps it at 10.
    struct Case {
        std::size_t size;
        ExchangeFacts facts;
        BodyFraming framing;
        bool closeAfter;
        std::string_view added;  // the server's fields after Date
    };
    const Case cases[] = {
        {0, http11(), BodyFraming::contentLength, false, "Content-Length: 0\r\n"},
        {2048, http11(), BodyFraming::contentLength, false,
         "Content-Length: 2048\r\nContent-Type: text/plain; charset=utf-8\r\n"},
        {2049, http11(), BodyFraming::chunked, false,
         "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n"},
        {2049, http10(), BodyFraming::untilClose, true, "Content-Type: text/plain; charset=utf-8\r\n"},
        // A keep-alive HTTP/1.0 client cannot be kept without a length.
        {2049, http10KeepAlive(), BodyFraming::untilClose, true, "Content-Type: text/plain; charset=utf-8\r\n"},
        {10, http10KeepAlive(), BodyFraming::contentLength, false,
         "Content-Length: 10\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: keep-alive\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto head = compose(withBody(std::string(c.size, 'a')), c.facts);
        EXPECT_EQ(head.framing, c.framing);
        EXPECT_EQ(head.closeAfter, c.closeAfter);
        const std::string statusLine = c.facts.http11 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.0 200 OK\r\n";
        // Compares the complete head, so an additional field, such as a Connection field on the
        // closing HTTP/1.0 replies, would fail too.
        EXPECT_EQ(head.text, statusLine + "Date: " + std::string(kDate) + "\r\n" + std::string(c.added) + "\r\n");
    }
}

// At 5000 bytes the body would be chunked if the handler had not stated its length. With the
// length known, chunking is unnecessary.
TEST(ReplyHead, HandlerLengthIsKeptAndTrusted) {
    Response r = withBody(std::string(5000, 'x'));
    r.headers.set("Content-Length", "5000");
    auto head = compose(r, http11());
    EXPECT_EQ(head.framing, BodyFraming::contentLength);
    EXPECT_EQ(head.length, 5000u);
    EXPECT_EQ(head.text.find("Transfer-Encoding"), std::string::npos);
    // The first Content-Length found must be the handler's own, not one the server put in front of
    // it.
    EXPECT_EQ(head.text.find("Content-Length: 5000"), head.text.find("Content-Length"));

    // A promise the body cannot keep: send what there is and close.
    r.headers.set("Content-Length", "6000");
    head = compose(r, http11());
    EXPECT_EQ(head.length, 5000u);
    EXPECT_TRUE(head.closeAfter);
    EXPECT_NE(head.text.find("Connection: close\r\n"), std::string::npos);
}

// The length counts bytes, not characters: the 12 Korean syllables take 3 bytes each in UTF-8, and
// two spaces, the full stop and the newline bring the sum to 40. A 5000-byte body gets its length
// as well, since no body follows that could be chunked.
TEST(ReplyHead, HeadRequestsGetLengthButNoBody) {
    ExchangeFacts head = http11();
    head.head = true;
    const auto small = compose(withBody("허용되지 않는 메소드입니다.\n", 405), head);
    EXPECT_EQ(small.framing, BodyFraming::none);
    EXPECT_NE(small.text.find("Content-Length: 40\r\n"), std::string::npos);
    const auto large = compose(withBody(std::string(5000, 'a')), head);
    EXPECT_EQ(large.framing, BodyFraming::none);
    EXPECT_NE(large.text.find("Content-Length: 5000\r\n"), std::string::npos);
    EXPECT_EQ(large.text.find("Transfer-Encoding"), std::string::npos);
    // An empty body gives no length at all for HEAD. Zero would claim that a GET returns nothing,
    // which the handler may not have meant.
    const auto empty = compose(withBody(""), head);
    EXPECT_EQ(empty.text.find("Content-Length"), std::string::npos);
    EXPECT_FALSE(empty.closeAfter);
}

// A body in pieces, own or shared, gets the head the same body in one
// string would get.
TEST(ReplyHead, PiecesCountAsTheBody) {
    const std::vector<std::vector<std::string>> bodies = {
        {"short"}, {std::string(1000, 'a'), std::string(1048, 'b')}, {std::string(2048, 'a'), "b"},
        {std::string(70000, 'a'), "", std::string(5, 'b')}};
    ExchangeFacts headRequest = http11();
    headRequest.head = true;
    for (const auto& pieces : bodies) {
        std::string joined;
        for (const auto& piece : pieces) joined += piece;
        SCOPED_TRACE(joined.size());
        Response inPieces;
        inPieces.body = "ignored while there are pieces";
        inPieces.pieces = pieces;
        Response shared;
        shared.body = "ignored while there are shared pieces";
        shared.pieces = {"and so are these"};
        shared.sharedPieces = std::make_shared<const std::vector<std::string>>(pieces);
        for (const Response* response : {&inPieces, &shared}) {
            EXPECT_EQ(memoryBodySize(*response), joined.size());
            for (const ExchangeFacts& facts : {http11(), http10(), http10KeepAlive(), headRequest}) {
                const auto expected = compose(withBody(joined), facts);
                const auto got = compose(*response, facts);
                EXPECT_EQ(got.text, expected.text);
                EXPECT_EQ(got.framing, expected.framing);
                EXPECT_EQ(got.length, expected.length);
                EXPECT_EQ(got.closeAfter, expected.closeAfter);
            }
        }
    }
}

// The body and the handler's length are both dropped, although 7 is the true size of "ignored",
// because these statuses end at the head. Other fields stay, except that a 304 loses its
// Content-Type too.
TEST(ReplyHead, StatusesWithoutBody) {
    for (int status : {100, 204, 304}) {
        SCOPED_TRACE(status);
        Response r = withBody("ignored", status);
        r.headers.set("Content-Length", "7");
        r.headers.set("Content-Type", "text/html");
        r.headers.set("ETag", "\"x\"");
        const auto head = compose(r, http11());
        EXPECT_EQ(head.framing, BodyFraming::none);
        EXPECT_EQ(head.text.find("Content-Length"), std::string::npos);
        EXPECT_EQ(head.text.find("Transfer-Encoding"), std::string::npos);
        EXPECT_NE(head.text.find("Etag: \"x\""), std::string::npos);
        // Compares two truth values: the field has to be present for 100 and 204 and absent for
        // 304.
        EXPECT_EQ(head.text.find("Content-Type") != std::string::npos, status != 304);
    }
}

// A type is filled in only if the handler gave none, the body is not empty and it is not encoded.
// With Content-Encoding set, the bytes are those of the compressed form and say nothing about the
// type of the contents.
TEST(ReplyHead, ContentTypeOnlyWhenMissingAndBodyPresent) {
    Response typed = withBody("{}");
    typed.headers.set("Content-Type", "application/json");
    EXPECT_EQ(compose(typed, http11()).text.find("text/plain"), std::string::npos);
    Response encoded = withBody("gzipdata");
    encoded.headers.set("Content-Encoding", "gzip");
    EXPECT_EQ(compose(encoded, http11()).text.find("Content-Type"), std::string::npos);
    EXPECT_EQ(compose(withBody(""), http11()).text.find("Content-Type"), std::string::npos);
}

TEST(ReplyHead, ConnectionDecisions) {
    // Keeps the decision to close apart from the field that is sent, since a closing HTTP/1.0
    // connection usually says nothing about it.
    struct Case {
        const char* name;
        ExchangeFacts facts;
        const char* handlerConnection;  // nullptr: none
        bool closeAfter;
        const char* sent;  // the Connection field sent, nullptr: none
    };
    ExchangeFacts asksClose = http11();
    asksClose.wantsClose = true;
    ExchangeFacts unread = http11();
    unread.mustClose = true;
    ExchangeFacts tooLarge10 = http10KeepAlive();
    tooLarge10.bodyTooLarge = true;
    ExchangeFacts unread10 = http10KeepAlive();
    unread10.mustClose = true;
    // With HTTP/1.1 staying open is the default, so only closing is announced. With HTTP/1.0 it is
    // the other way round, and keep-alive is the thing to confirm. A request body that was too
    // large is the exception: "close" is stated even to an HTTP/1.0 client.
    const Case cases[] = {
        {"1.1 default", http11(), nullptr, false, nullptr},
        {"1.1 asks close", asksClose, nullptr, true, "close"},
        {"1.1 body left", unread, nullptr, true, "close"},
        {"handler closes", http11(), "close", true, "close"},
        {"1.0 default", http10(), nullptr, true, nullptr},
        {"1.0 keep-alive", http10KeepAlive(), nullptr, false, "keep-alive"},
        {"1.0 keep-alive, body left", unread10, nullptr, true, nullptr},
        {"1.0 body too large", tooLarge10, nullptr, true, "close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Response r = withBody("ok");
        if (c.handlerConnection) r.headers.set("Connection", c.handlerConnection);
        const auto head = compose(r, c.facts);
        EXPECT_EQ(head.closeAfter, c.closeAfter);
        // Counts the occurrences, because a search alone would not notice a second Connection
        // field next to the handler's.
        const auto count = [&](std::string_view needle) {
            std::size_t n = 0;
            for (auto at = head.text.find(needle); at != std::string::npos; at = head.text.find(needle, at + 1)) ++n;
            return n;
        };
        if (c.sent) {
            EXPECT_NE(head.text.find("Connection: " + std::string(c.sent) + "\r\n"), std::string::npos) << head.text;
            EXPECT_EQ(count("Connection:"), 1u) << head.text;
        } else {
            EXPECT_EQ(count("Connection:"), 0u) << head.text;
        }
    }
}

TEST(ReplyHead, FileBodiesUseTheHandlersLength) {
    Response r;
    r.file = FileBody{};
    // The piece has 5 bytes of text and 100000 bytes of file, so size() gives 100005. No file is
    // opened: the head needs only the sizes, and the stated length prevents chunking.
    r.file->pieces.push_back({"--x\r\n", 0, 100000});
    r.headers.set("Content-Length", std::to_string(r.file->size()));
    const auto head = compose(r, http11());
    EXPECT_EQ(head.framing, BodyFraming::contentLength);
    EXPECT_EQ(head.length, 100005u);
    EXPECT_EQ(head.text.find("Content-Type"), std::string::npos);  // the file server names its types
}

// A file's size is known, so a file body without a length from the handler
// still goes out with one, never as a chunked body, on either version.
TEST(ReplyHead, FileBodiesWithoutALengthGetTheirSize) {
    for (const bool http11 : {true, false}) {
        SCOPED_TRACE(http11 ? "HTTP/1.1" : "HTTP/1.0");
        Response r;
        r.file = FileBody{};
        r.file->pieces.push_back({"--x\r\n", 0, 100000});
        const auto head = compose(r, http11 ? ExchangeFacts{} : http10());
        EXPECT_EQ(head.framing, BodyFraming::contentLength);
        EXPECT_EQ(head.length, 100005u);
        EXPECT_NE(head.text.find("Content-Length: 100005\r\n"), std::string::npos) << head.text;
        EXPECT_EQ(head.text.find("Transfer-Encoding"), std::string::npos) << head.text;
    }
}

TEST(ReplyHead, StatusLinesAndValueHygiene) {
    // A status without a known phrase gets "status code" and its number. The number in front is
    // padded to three digits, as the status line requires, but the one in the phrase is not: 007
    // and "status code 7".
    EXPECT_EQ(compose(withBody("", 418), http11()).text.substr(0, 27), "HTTP/1.1 418 I'm a teapot\r\n");
    EXPECT_EQ(compose(withBody("", 299), http11()).text.substr(0, 30), "HTTP/1.1 299 status code 299\r\n");
    EXPECT_EQ(compose(withBody("", 7), http11()).text.substr(0, 28), "HTTP/1.1 007 status code 7\r\n");
    Response r = withBody("");
    // CR and LF each become a space and the outer spaces are trimmed, so the value stays on one
    // line and cannot begin a field of its own.
    r.headers.set("X-Split", " a\r\nInjected: yes ");
    const auto text = compose(r, http11()).text;
    EXPECT_NE(text.find("X-Split: a  Injected: yes\r\n"), std::string::npos) << text;
    // A date set by the handler replaces the server's.
    Response dated = withBody("");
    dated.headers.set("Date", "Mon, 01 Jan 2024 00:00:00 GMT");
    const auto datedText = compose(dated, http11()).text;
    EXPECT_EQ(datedText.find(kDate), std::string::npos);
    EXPECT_NE(datedText.find("Date: Mon, 01 Jan 2024 00:00:00 GMT\r\n"), std::string::npos);
}

// The first letter and each letter after a hyphen become capitals and the others small, so "ETag"
// is sent as "Etag". A name with a character not allowed in field names, such as a space, is
// returned unchanged.
TEST(CanonicalFieldName, Cases) {
    EXPECT_EQ(canonicalFieldName("content-type"), "Content-Type");
    EXPECT_EQ(canonicalFieldName("X-CONTENT-TYPE-OPTIONS"), "X-Content-Type-Options");
    EXPECT_EQ(canonicalFieldName("etag"), "Etag");
    EXPECT_EQ(canonicalFieldName("bad name"), "bad name");
}

}  // namespace
}  // namespace quorvane::http
