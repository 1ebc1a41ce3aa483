/*
 * Runs serveFile against real files in a temporary directory and checks the status, headers and
 * body of the Response it fills in. A fixture gives each test a fresh index page with a fixed
 * modification time, so that date headers and date conditions have exact expected values. Requests
 * are built in memory and no connection is involved. A file reply holds an open source and a list
 * of pieces rather than its bytes, so the tests read those pieces back to see what would be sent.
 * Error replies and directory listings are looked up in the in-memory body instead.
 */
#include "http/file_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/service.hpp"

namespace quorvane::http {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The same instant as kModifiedText, once in seconds and once as header text, so the two must
// change together. The texts one second earlier and later test both sides of each date comparison.
constexpr std::int64_t kModified = 784111777;
constexpr const char* kModifiedText = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kSecondEarlier = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kSecondLater = "Sun, 06 Nov 1994 08:49:38 GMT";
constexpr const char* kPage = "<!doctype html><title>Quorvane</title>\n";

// Sets access and modification time alike. With AT_SYMLINK_NOFOLLOW a symlink's own time would
// change, not its target's. A failing ASSERT in this void helper only leaves the helper: the test
// is marked as failed but runs on.
void setModified(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Everything the connection would send as the body: the in-memory body, or
// the file pieces read back through the descriptor.
std::string sentBody(const Response& response) {
    if (!response.file) return response.body;
    std::string out;
    for (const auto& piece : response.file->pieces) {
        out += piece.text;
        // Sized to the piece before the read, because readAt fills the buffer it is given. A short
        // read is reported as a failure, and the missing bytes then stay as NULs in the result.
        std::string bytes(piece.length, '\0');
        // The read takes an explicit offset, so pieces can come from anywhere in the file. A piece
        // adds its text first and then its file bytes, the order that multipart replies depend on.
        const Result<std::size_t> n = response.file->source->readAt(bytes, piece.offset);
        EXPECT_TRUE(n.ok() && n.value() == piece.length);
        out += bytes;
    }
    return out;
}

// Returns a copy of the field value, or nullopt when the field is missing. A comparison with an
// expected text then simply fails for a missing field, where dereferencing the lookup would be
// undefined.
std::optional<std::string> header(const Response& response, std::string_view name) {
    auto value = response.headers.get(name);
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Each test gets its own directory, already holding index.html with the contents of kPage and the
// time kModified. Tests that need the name for a directory must remove that file first.
class FileServerTest : public ::testing::Test {
protected:
    void SetUp() override { writePage(kPage); }

    void writePage(std::string_view content, std::string_view name = "index.html") {
        dir_.write(name, content);
        // Must come after the write, since writing sets the modification time to the present.
        setModified(dir_.path() / name, kModified);
    }

    std::string pagePath() const { return (dir_.path() / "index.html").string(); }

    // Serves the index page. The URL path is independent of the file on disk: the default "/"
    // avoids the redirect that a URL ending in /index.html gets, although the file served is
    // index.html.
    Response serve(std::string method, HeaderList headers = {}, std::string path = "/", std::string query = {}) {
        return serveAt(pagePath(), std::move(method), std::move(headers), std::move(path), std::move(query));
    }

    // Builds the request by hand and hands serveFile an empty Response, so every header seen
    // afterwards was set by serveFile. Tests that need headers set beforehand call serveFile
    // themselves or go through serveWithCacheHeaders.
    Response serveAt(const std::string& file, std::string method, HeaderList headers = {}, std::string path = "/",
                     std::string query = {}) {
        Request request;
        request.method = std::move(method);
        request.path = std::move(path);
        // No path used here contains percent escapes, so the raw and the decoded form are the
        // same.
        request.rawPath = request.path;
        request.rawQuery = std::move(query);
        for (const auto& [name, value] : headers) request.headers.add(name, value);
        Response response;
        serveFile(response, request, file);
        return response;
    }

    testing::TempDir dir_;
};

TEST_F(FileServerTest, ServesTheWholeFileWithItsHeaders) {
    const Response r = serve("GET");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(sentBody(r), kPage);
    EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(r, "Last-Modified"), kModifiedText);
    EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(r, "Content-Length"), std::to_string(std::string_view(kPage).size()));
    EXPECT_FALSE(r.headers.has("Content-Range"));
    // A hard assertion, because the next line dereferences the optional.
    ASSERT_TRUE(r.file.has_value());
    EXPECT_EQ(r.file->size(), std::string_view(kPage).size());
}

// The method does not select the reply here. Even for HEAD the Response still carries the whole
// file, so leaving out the bytes is up to whoever sends it.
TEST_F(FileServerTest, AnyMethodGetsThePageAndHeadKeepsTheLength) {
    for (const char* method : {"POST", "PUT", "DELETE", "HEAD", "get"}) {
        const Response r = serve(method);
        EXPECT_EQ(r.status, 200) << method;
        EXPECT_EQ(header(r, "Content-Length"), std::to_string(std::string_view(kPage).size())) << method;
        EXPECT_EQ(sentBody(r), kPage) << method;
    }
}

// An empty file has no byte 0, yet "bytes=0-" gives a plain 200 and not the 416 that a start
// beyond the end gets for a file with contents.
TEST_F(FileServerTest, EmptyFileIsServedWithLengthZero) {
    writePage("");
    const Response r = serve("GET", {{"Range", "bytes=0-"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Length"), "0");
    EXPECT_EQ(sentBody(r), "");
    EXPECT_FALSE(r.headers.has("Content-Range"));
}

// A modification time of 0 counts as unknown. If it were compared as a real date, 1970 would be
// older than the 1994 date in the request and the answer would be 304.
TEST_F(FileServerTest, EpochOrUnsetTimeSendsNoLastModifiedAndIgnoresDates) {
    setModified(dir_.path() / "index.html", 0);
    const Response r = serve("GET", {{"If-Modified-Since", kModifiedText}});
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.headers.has("Last-Modified"));
    EXPECT_EQ(sentBody(r), kPage);
}

// One request and its expected status. A status of 200 also means that the full page is sent, any
// other that the reply has no body.
struct PreconditionCase {
    const char* what;
    const char* method;
    HeaderList headers;
    int status;
};

// If-Match is judged first and If-Unmodified-Since only in its absence; then If-None-Match, and
// If-Modified-Since only in its absence. The replies have no entity tag, so a named tag never
// matches: If-Match "abc" fails with 412, while If-None-Match "abc" lets the request through. A
// "*" matches because the file exists. With If-Match "abc" and If-None-Match "*" together the
// result is 412, not 304, which shows that the first step decides.
TEST_F(FileServerTest, PreconditionsInTheirOrder) {
    const PreconditionCase cases[] = {
        {"no condition", "GET", {}, 200},
        {"If-Match *", "GET", {{"If-Match", "*"}}, 200},
        {"If-Match a tag", "GET", {{"If-Match", "\"abc\""}}, 412},
        {"If-Match a weak tag", "GET", {{"If-Match", "W/\"abc\""}}, 412},
        {"If-Match junk", "GET", {{"If-Match", "abc"}}, 412},
        {"If-Match a tag, POST", "POST", {{"If-Match", "\"abc\""}}, 412},
        {"If-Unmodified-Since earlier", "GET", {{"If-Unmodified-Since", kSecondEarlier}}, 412},
        {"If-Unmodified-Since equal", "GET", {{"If-Unmodified-Since", kModifiedText}}, 200},
        {"If-Unmodified-Since later", "GET", {{"If-Unmodified-Since", kSecondLater}}, 200},
        {"If-Unmodified-Since unreadable", "GET", {{"If-Unmodified-Since", "yesterday"}}, 200},
        {"If-Match * overrides If-Unmodified-Since",
         "GET",
         {{"If-Match", "*"}, {"If-Unmodified-Since", kSecondEarlier}},
         200},
        {"If-Match before If-None-Match", "GET", {{"If-Match", "\"abc\""}, {"If-None-Match", "*"}}, 412},
        {"If-None-Match * GET", "GET", {{"If-None-Match", "*"}}, 304},
        {"If-None-Match * HEAD", "HEAD", {{"If-None-Match", "*"}}, 304},
        {"If-None-Match * POST", "POST", {{"If-None-Match", "*"}}, 412},
        {"If-None-Match a tag", "GET", {{"If-None-Match", "\"abc\""}}, 200},
        {"If-None-Match a tag disables If-Modified-Since",
         "GET",
         {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kModifiedText}},
         200},
        {"If-Modified-Since equal", "GET", {{"If-Modified-Since", kModifiedText}}, 304},
        {"If-Modified-Since equal HEAD", "HEAD", {{"If-Modified-Since", kModifiedText}}, 304},
        {"If-Modified-Since later", "GET", {{"If-Modified-Since", kSecondLater}}, 304},
        {"If-Modified-Since earlier", "GET", {{"If-Modified-Since", kSecondEarlier}}, 200},
        {"If-Modified-Since unreadable", "GET", {{"If-Modified-Since", "not a date"}}, 200},
        {"If-Modified-Since RFC 850", "GET", {{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}, 304},
        {"If-Modified-Since asctime", "GET", {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, 304},
        {"If-Modified-Since only for GET and HEAD", "POST", {{"If-Modified-Since", kModifiedText}}, 200},
        {"If-Modified-Since only for GET and HEAD, exact case", "get", {{"If-Modified-Since", kModifiedText}}, 200},
    };
    for (const auto& c : cases) {
        const Response r = serve(c.method, c.headers);
        EXPECT_EQ(r.status, c.status) << c.what;
        // The checks below the continue are for 304 and 412 only.
        if (c.status == 200) {
            EXPECT_EQ(sentBody(r), kPage) << c.what;
            continue;
        }
        // 304 and 412 carry no body and no representation headers, but the
        // date stays so that caches can update.
        EXPECT_EQ(sentBody(r), "") << c.what;
        EXPECT_FALSE(r.file.has_value()) << c.what;
        EXPECT_FALSE(r.headers.has("Content-Type")) << c.what;
        EXPECT_FALSE(r.headers.has("Content-Length")) << c.what;
        EXPECT_FALSE(r.headers.has("Accept-Ranges")) << c.what;
        EXPECT_EQ(header(r, "Last-Modified"), kModifiedText) << c.what;
    }
}

// The file is dated 08:49:37.9, but an HTTP date can only say 08:49:37. If the fraction took part,
// a client sending back the Last-Modified it was given would be told that the file had changed
// since, and its If-Unmodified-Since and If-Range would fail as well.
TEST_F(FileServerTest, DatesCompareInWholeSeconds) {
    setModified(dir_.path() / "index.html", kModified, 900'000'000);
    const Response notModified = serve("GET", {{"If-Modified-Since", kModifiedText}});
    EXPECT_EQ(notModified.status, 304);
    const Response unmodified = serve("GET", {{"If-Unmodified-Since", kModifiedText}});
    EXPECT_EQ(unmodified.status, 200);
    // If-Range needs equality, so here the fraction must be cut off and not just tolerated in one
    // direction.
    const Response range = serve("GET", {{"Range", "bytes=0-0"}, {"If-Range", kModifiedText}});
    EXPECT_EQ(range.status, 206);
}

// The headers are set before serveFile runs, as a caller might do. On a 304 they must go, because
// they describe a body that is not sent.
TEST_F(FileServerTest, NotModifiedDropsRepresentationHeadersTheCallerSet) {
    Request request;
    request.method = "GET";
    request.path = "/";
    request.headers.add("If-Modified-Since", kModifiedText);
    Response r;
    r.headers.set("Content-Encoding", "identity");
    r.headers.set("Content-Length", "12");
    serveFile(r, request, pagePath());
    EXPECT_EQ(r.status, 304);
    EXPECT_FALSE(r.headers.has("Content-Encoding"));
    EXPECT_FALSE(r.headers.has("Content-Length"));
}

// The Location is relative, so it works at any depth: from /sub/index.html, "./" leads to /sub/.
// The query is carried over undecoded, with %20 staying %20, and an empty query adds no question
// mark.
TEST_F(FileServerTest, IndexPageUrlRedirectsToItsDirectory) {
    const struct {
        const char* path;
        const char* query;
        const char* location;
    } cases[] = {
        {"/index.html", "", "./"},
        {"/index.html", "a=1&b=%20", "./?a=1&b=%20"},
        {"/sub/index.html", "", "./"},
    };
    // Nothing is opened for a redirect: it works without the file.
    std::filesystem::remove(dir_.path() / "index.html");
    for (const auto& c : cases) {
        const Response r = serve("GET", {}, c.path, c.query);
        EXPECT_EQ(r.status, 301) << c.path;
        EXPECT_EQ(header(r, "Location"), c.location) << c.path;
        EXPECT_EQ(sentBody(r), "") << c.path;
        EXPECT_FALSE(r.headers.has("Content-Type")) << c.path;
        EXPECT_FALSE(r.file.has_value()) << c.path;
    }
}

// Checks the common shape of an error reply. The text is given without the newline that ends the
// body. Content-Length must be absent, since a length left from the caller would describe the file
// and not this message. The other dropped fields would let caches treat the error as the file.
// Content-Range is left to the caller of this helper, because one kind of 416 has it.
void expectErrorReply(const Response& r, int status, const std::string& text) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, text + "\n");
    EXPECT_FALSE(r.file.has_value());
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r.headers.has("Content-Length"));
    for (const char* dropped : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified", "Accept-Ranges"})
        EXPECT_FALSE(r.headers.has(dropped)) << dropped;
}

// Sets the headers a caller might have prepared for a successful reply, including a length that
// fits neither the page nor an error text. Any of them surviving in an error reply is thereby
// visible. An empty range means that no Range header is sent.
Response serveWithCacheHeaders(const std::string& file, std::string range = {}) {
    Request request;
    request.method = "GET";
    request.path = "/";
    if (!range.empty()) request.headers.add("Range", range);
    Response r;
    r.headers.set("Cache-Control", "max-age=60");
    r.headers.set("Content-Encoding", "gzip");
    r.headers.set("Etag", "\"v1\"");
    r.headers.set("Last-Modified", kModifiedText);
    r.headers.set("Content-Length", "99");
    serveFile(r, request, file);
    return r;
}

TEST_F(FileServerTest, OpenFailuresAreErrorRepliesWithoutCacheHeaders) {
    dir_.write("plain", "x");
    // The link's target is relative to its own directory, so it points to itself and opening it
    // fails with ELOOP. That is neither a missing file nor a lack of permission, so it stands for
    // the remaining errors, which become 500.
    ASSERT_EQ(::symlink("loop", (dir_.path() / "loop").c_str()), 0);

    expectErrorReply(serveWithCacheHeaders((dir_.path() / "missing.html").string()), 404, "404 page not found");
    // A path through a regular file is as missing as a missing file.
    expectErrorReply(serveWithCacheHeaders((dir_.path() / "plain" / "index.html").string()), 404,
                     "404 page not found");
    expectErrorReply(serveWithCacheHeaders((dir_.path() / "loop").string()), 500, "500 Internal Server Error");
}

TEST_F(FileServerTest, UnreadableFileIsForbidden) {
    ASSERT_EQ(::chmod(pagePath().c_str(), 0), 0);
    // Without root rights the mode 0 is enough to make the open fail, and the check can run in
    // this process.
    if (::geteuid() != 0) {
        expectErrorReply(serveWithCacheHeaders(pagePath()), 403, "403 Forbidden");
        return;
    }
    // Root reads every file, so the request is made by a child that has
    // given up its privileges.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. If either call fails the child stops with 2, because a file readable by root
        // would make the result meaningless.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const Response r = serveWithCacheHeaders(pagePath());
        // A plain bool and not EXPECT, because failures recorded in the child would be lost to the
        // parent. The exit code carries the result, and _exit skips destructors, so the fixture is
        // torn down only in the parent.
        const bool forbidden = r.status == 403 && r.body == "403 Forbidden\n" && !r.headers.has("Last-Modified") &&
                               !r.headers.has("Etag") && !r.file.has_value();
        ::_exit(forbidden ? 0 : 1);
    }
    int status = 0;
    // Waiting for this very child both collects the status and keeps the directory in place until
    // the child is done.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so that case is ruled out before the code is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not drop privileges; 1: not a 403 error reply";
}

// Ten digits make each byte equal to its offset, so the body shows directly which bytes were
// chosen.
TEST_F(FileServerTest, SingleRangeIsPartialContent) {
    writePage("0123456789");
    // The end of a range is inclusive and is cut to the last byte: 8-100 of 10 bytes becomes 8-9.
    // "-1" counts from the end and gives byte 9. In "20-,3-3" the first range starts beyond the
    // end and is dropped, and the one left is sent as an ordinary partial reply and not as
    // multipart.
    const struct {
        const char* range;
        const char* contentRange;
        const char* body;
    } cases[] = {
        {"bytes=0-0", "bytes 0-0/10", "0"},
        {"bytes=-1", "bytes 9-9/10", "9"},
        {"bytes=5-", "bytes 5-9/10", "56789"},
        {"bytes= 2 - 4", "bytes 2-4/10", "234"},
        {"bytes=8-100", "bytes 8-9/10", "89"},
        {"bytes=20-,3-3", "bytes 3-3/10", "3"},
    };
    for (const auto& c : cases) {
        const Response r = serve("GET", {{"Range", c.range}});
        EXPECT_EQ(r.status, 206) << c.range;
        EXPECT_EQ(header(r, "Content-Range"), c.contentRange) << c.range;
        // The length is that of the part sent, while the total of 10 appears only in
        // Content-Range.
        EXPECT_EQ(header(r, "Content-Length"), std::to_string(std::string_view(c.body).size())) << c.range;
        EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8") << c.range;
        EXPECT_EQ(header(r, "Accept-Ranges"), "bytes") << c.range;
        EXPECT_EQ(header(r, "Last-Modified"), kModifiedText) << c.range;
        EXPECT_EQ(sentBody(r), c.body) << c.range;
    }
}

// Two ranges of 2 and 3 bytes become one body in which each part has its own Content-Range and
// Content-Type. The outer Content-Type names the boundary, and the outer Content-Range is gone.
TEST_F(FileServerTest, SeveralRangesAreOneMultipartBody) {
    writePage("0123456789");
    const Response r = serve("GET", {{"Range", "bytes=0-1,7-"}});
    // Hard assertions here and on the prefix: without the multipart type there is no boundary to
    // cut out, and the expected body cannot be built.
    ASSERT_EQ(r.status, 206);
    const std::string type = header(r, "Content-Type").value_or("");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    const std::string boundary = type.substr(prefix.size());
    // The boundary differs from reply to reply, so only its form can be checked: 60 lowercase hex
    // digits.
    EXPECT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
    EXPECT_FALSE(r.headers.has("Content-Range"));

    // The first delimiter has no line break before it, each later one does, and the last ends in
    // two more dashes. For these 5 file bytes the whole body is 345 bytes long.
    const std::string expected = "--" + boundary +
                                 "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                                 "01\r\n--" +
                                 boundary +
                                 "\r\nContent-Range: bytes 7-9/10\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                                 "789\r\n--" +
                                 boundary + "--\r\n";
    EXPECT_EQ(sentBody(r), expected);
    // Content-Length has to count delimiters and part headers too, not just the file bytes.
    EXPECT_EQ(header(r, "Content-Length"), std::to_string(expected.size()));

    // A fresh boundary for every reply.
    const Response again = serve("GET", {{"Range", "bytes=0-1,7-"}});
    EXPECT_NE(header(again, "Content-Type"), type);
}

TEST_F(FileServerTest, RangeFailuresAreRangeNotSatisfiable) {
    writePage("0123456789");
    for (const char* range : {"bytes=1-0", "bytes=x", "items=0-1", "bytes=--1"}) {
        const Response r = serveWithCacheHeaders(pagePath(), range);
        expectErrorReply(r, 416, "invalid range");
        EXPECT_FALSE(r.headers.has("Content-Range")) << range;
    }
    // The last byte has offset 9, so 10 is the first start that cannot be satisfied.
    const Response r = serveWithCacheHeaders(pagePath(), "bytes=10-");
    expectErrorReply(r, 416, "invalid range: failed to overlap");
    EXPECT_EQ(header(r, "Content-Range"), "bytes */10");
}

// Two times 10 bytes make 20, more than the 10 in the file, so sending the whole file is cheaper
// and the Range header is ignored. The ranges 0-1 and 7- elsewhere add up to 5 and are kept.
TEST_F(FileServerTest, RangesAddingUpToMoreThanTheFileAreIgnored) {
    writePage("0123456789");
    const Response r = serve("GET", {{"Range", "bytes=0-9,0-9"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(sentBody(r), "0123456789");
    EXPECT_EQ(header(r, "Content-Length"), "10");
    EXPECT_FALSE(r.headers.has("Content-Range"));
}

// Unlike If-Unmodified-Since, a later date does not pass: the date must be the same second, in
// whichever date form. Tags cannot match because the file has none, and unreadable values count as
// no match. A failed If-Range is not an error; it turns the request into one for the whole file.
TEST_F(FileServerTest, IfRangeKeepsTheRangeOnlyForTheSameDate) {
    writePage("0123456789");
    const struct {
        const char* method;
        const char* ifRange;
        int status;
    } cases[] = {
        {"GET", kModifiedText, 206},
        {"GET", "Sunday, 06-Nov-94 08:49:37 GMT", 206},
        {"HEAD", kModifiedText, 206},
        {"GET", kSecondLater, 200},
        {"GET", kSecondEarlier, 200},
        {"GET", "\"an-etag\"", 200},
        {"GET", "W/\"weak\"", 200},
        {"GET", "garbage", 200},
        // If-Range is a GET and HEAD rule; other methods keep their Range.
        {"POST", kSecondLater, 206},
        {"POST", "\"an-etag\"", 206},
    };
    for (const auto& c : cases) {
        const Response r = serve(c.method, {{"Range", "bytes=2-3"}, {"If-Range", c.ifRange}});
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.ifRange;
        EXPECT_EQ(sentBody(r), c.status == 206 ? "23" : "0123456789") << c.method << " " << c.ifRange;
    }
}

// The path being served is itself a directory here, so the page inside it is sent. The time one
// minute later proves that Last-Modified comes from the inner file.
TEST_F(FileServerTest, DirectoryIsServedAsItsIndexPage) {
    // The fixture's regular file would stand in the way of a directory of the same name.
    std::filesystem::remove(dir_.path() / "index.html");
    dir_.write("index.html/index.html", "inner page");
    setModified(dir_.path() / "index.html" / "index.html", kModified + 60);
    const Response r = serve("GET");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(sentBody(r), "inner page");
    EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(r, "Last-Modified"), "Sun, 06 Nov 1994 08:50:37 GMT");
    EXPECT_EQ(header(r, "Content-Length"), "10");
}

// The listing is sorted by byte value, which puts digits before capitals and capitals before small
// letters. Links are percent-encoded, while the visible names are HTML-escaped. "c:d" is linked as
// "./c:d", since a browser would take "c:" for a URL scheme. A directory gets a trailing slash,
// but a symlink to one does not.
TEST_F(FileServerTest, DirectoryWithoutIndexPageIsListed) {
    std::filesystem::remove(dir_.path() / "index.html");
    const auto listed = dir_.path() / "index.html";
    std::filesystem::create_directories(listed / "sub dir");
    dir_.write("index.html/a<b>&\"'.txt", "");
    dir_.write("index.html/q?x#y", "");
    dir_.write("index.html/c:d", "");
    dir_.write("index.html/100%", "");
    dir_.write("index.html/Zed", "");
    ASSERT_EQ(::symlink("sub dir", (listed / "link").c_str()), 0);
    // Has to follow the creation of the entries, because each new entry changes the directory's
    // own modification time.
    setModified(listed, kModified);

    const Response r = serve("GET");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(r, "Last-Modified"), kModifiedText);
    EXPECT_FALSE(r.headers.has("Accept-Ranges"));
    // Compared with the in-memory body, as a listing is generated and has no file to stream from.
    EXPECT_EQ(r.body,
              "<!doctype html>\n"
              "<meta name=\"viewport\" content=\"width=device-width\">\n"
              "<pre>\n"
              "<a href=\"100%25\">100%</a>\n"
              "<a href=\"Zed\">Zed</a>\n"
              "<a href=\"a%3Cb%3E&%22%27.txt\">a&lt;b&gt;&amp;&#34;&#39;.txt</a>\n"
              "<a href=\"./c:d\">c:d</a>\n"
              "<a href=\"link\">link</a>\n"
              "<a href=\"q%3Fx%23y\">q?x#y</a>\n"
              "<a href=\"sub%20dir/\">sub dir/</a>\n"
              "</pre>\n");

    // A listing takes part in date conditions through the directory's time, just as a file does.
    const Response cached = serve("GET", {{"If-Modified-Since", kModifiedText}});
    EXPECT_EQ(cached.status, 304);
    EXPECT_EQ(cached.body, "");
}

// The search for an index page goes one level down only: the inner index.html is a directory, so
// its contents are listed, and "deep" must appear as an entry.
TEST_F(FileServerTest, InnerIndexThatIsADirectoryIsListed) {
    std::filesystem::remove(dir_.path() / "index.html");
    std::filesystem::create_directories(dir_.path() / "index.html" / "index.html" / "deep");
    const Response r = serve("GET");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<a href=\"deep/\">deep/</a>\n"), std::string::npos) << r.body;
}

// The extension is matched regardless of letter case. Names without an extension are judged by
// their contents: readable text gives text/plain, control bytes give application/octet-stream.
TEST_F(FileServerTest, ContentTypeFollowsTheNameUnlessTheCallerChoseOne) {
    dir_.write("style.CSS", "body{}");
    dir_.write("notes", "plain words\n");
    // The length is given because a string built from the bare literal would end at its first NUL
    // and be empty.
    dir_.write("blob", std::string("\x00\x01\x02", 3));
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"style.CSS", "text/css; charset=utf-8"},
        {"notes", "text/plain; charset=utf-8"},
        {"blob", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header(serveAt((dir_.path() / c.name).string(), "GET"), "Content-Type"), c.type) << c.name;

    Request request;
    request.method = "GET";
    request.path = "/";
    // Two ranges, so that the type has to show up inside the parts. The caller's choice must reach
    // the part headers and not be replaced by the type for .html.
    request.headers.add("Range", "bytes=0-0,2-2");
    Response r;
    r.headers.set("Content-Type", "application/x-chosen");
    serveFile(r, request, pagePath());
    EXPECT_NE(sentBody(r).find("Content-Type: application/x-chosen\r\n"), std::string::npos);
}

// The size is 5242887 bytes. The body stays empty and a single piece describes the whole file, so
// the size of a file does not decide how much memory the reply takes.
TEST_F(FileServerTest, LargeFileIsLeftToStreamFromTheDescriptor) {
    const std::string big(5 * 1024 * 1024 + 7, 'q');
    writePage(big);
    const Response r = serve("GET");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    ASSERT_TRUE(r.file.has_value());
    ASSERT_EQ(r.file->pieces.size(), 1u);
    EXPECT_EQ(r.file->pieces[0].offset, 0u);
    EXPECT_EQ(r.file->pieces[0].length, big.size());
    EXPECT_EQ(header(r, "Content-Length"), std::to_string(big.size()));

    // The source is the open file, not a copy: a later read sees its bytes.
    char last = 0;
    // Reads one byte at offset 5242886, the last one, which shows that the source is still open
    // after serveFile has returned.
    const Result<std::size_t> read = r.file->source->readAt(std::span<char>(&last, 1), big.size() - 1);
    EXPECT_TRUE(read.ok() && read.value() == 1u);
    EXPECT_EQ(last, 'q');
}

}  // namespace
}  // namespace quorvane::http
