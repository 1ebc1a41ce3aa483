// The front-end page as clients see it: the real service in a temporary
// folder, spoken to over loopback.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/service.hpp"

namespace quorvane::testing {
namespace {

// Both constants name the same instant: tests stamp the page file with the number and expect the
// text back in Last-Modified, so change them together.
constexpr std::int64_t kModified = 784111777;
constexpr const char* kModifiedText = "Sun, 06 Nov 1994 08:49:37 GMT";
// The page holds multi-byte UTF-8 text on purpose: size() counts bytes, so a Content-Length
// counted in characters would come out too small and fail.
const std::string kPage = "<!doctype html>\n<title>Quorvane</title>\n<p>사용자 관리</p>\n";

// Sets both access and modification time, with zero nanoseconds because HTTP dates carry whole
// seconds. The ASSERT needs a function returning void, and a failure returns from this helper
// alone.
void setModified(const std::filesystem::path& path, std::int64_t seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Header names are kept as spelled in the body, so lookups are case-sensitive, and a name repeated
// within one part keeps its last value.
struct MultipartPart {
    std::map<std::string, std::string> headers;
    std::string content;
};

// Splits a multipart body at its boundary; fails the test on any framing
// fault (a missing delimiter, headers without their blank line, bytes after
// the closing delimiter).
std::vector<MultipartPart> parseMultipart(const std::string& body, const std::string& boundary) {
    // Faults are reported with ADD_FAILURE because ASSERT cannot be used in a function that
    // returns a value. The parts read so far are still returned, so callers check the count before
    // indexing.
    std::vector<MultipartPart> parts;
    const std::string delimiter = "--" + boundary;
    if (!body.starts_with(delimiter)) {
        ADD_FAILURE() << "body does not open with the delimiter";
        return parts;
    }
    std::size_t pos = delimiter.size();
    // On each turn pos stands just past a delimiter. The bytes there decide what follows: "--" and
    // CRLF close the body, CRLF alone opens another part, and anything else is a fault.
    for (;;) {
        if (body.compare(pos, 4, "--\r\n") == 0) {
            EXPECT_EQ(pos + 4, body.size()) << "bytes after the closing delimiter";
            return parts;
        }
        if (body.compare(pos, 2, "\r\n") != 0) {
            ADD_FAILURE() << "delimiter not followed by CRLF at " << pos;
            return parts;
        }
        pos += 2;
        const std::size_t headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string::npos) {
            ADD_FAILURE() << "part headers do not end";
            return parts;
        }
        MultipartPart part;
        std::size_t line = pos;
        // headersEnd is where the last header's own CRLF begins, so the search for that line's end
        // stops exactly there and the step of two then ends the loop.
        while (line < headersEnd) {
            std::size_t lineEnd = body.find("\r\n", line);
            const std::string field = body.substr(line, lineEnd - line);
            const auto colon = field.find(": ");
            EXPECT_NE(colon, std::string::npos) << field;
            part.headers[field.substr(0, colon)] = field.substr(colon + 2);
            line = lineEnd + 2;
        }
        pos = headersEnd + 4;
        // The CRLF before a delimiter belongs to the framing, not to the content: with boundary B,
        // "01\r\n--B" yields the content "01". Searching for both together keeps line breaks
        // inside the content intact.
        const std::size_t next = body.find("\r\n" + delimiter, pos);
        if (next == std::string::npos) {
            ADD_FAILURE() << "part does not end";
            return parts;
        }
        part.content = body.substr(pos, next - pos);
        parts.push_back(std::move(part));
        // Skips the CRLF and the delimiter, which puts pos back just past a delimiter for the next
        // turn.
        pos = next + 2 + delimiter.size();
    }
}

// Each test gets its own folder and service. A test places its extra files in dir_, calls start(),
// and only then get(), which dereferences service_. Members are destroyed in reverse order, so
// service_ goes before the folder it was started on.
class FrontendTest : public ::testing::Test {
protected:
    // Starts the service with `page` as index.html (none when nullopt).
    void start(std::optional<std::string> page = kPage) {
        if (page) {
            dir_.write("index.html", *page);
            // This must follow the write, which would otherwise set the modification time to the
            // present.
            setModified(dir_.path() / "index.html", kModified);
        }
        ServiceOptions options;
        // The fixture alone decides whether index.html exists; the tests that pass nullopt depend
        // on the folder having no page file, or having a directory of that name.
        options.writeIndex = false;
        service_ = Service::start(dir_, options);
        ASSERT_TRUE(service_->running()) << service_->stderrText();
    }

    // Sends a GET with an empty body. Tests that need several replies in order on one connection
    // use Connection directly instead.
    HttpReply get(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
        return request(service_->port(), "GET", std::move(target), {}, std::move(headers));
    }

    TempDir dir_;
    std::unique_ptr<Service> service_;
};

TEST_F(FrontendTest, RootServesThePageWithItsHeaders) {
    start();
    const HttpReply r = get("/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kPage);
    EXPECT_FALSE(r.chunked);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(kPage.size()));
    EXPECT_EQ(r.header("Last-Modified"), kModifiedText);
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    // The value changes with the clock, so only its presence is checked.
    EXPECT_TRUE(r.header("Date").has_value());
    // Comparing a single value might not reveal a header sent twice, so the counts are checked as
    // well.
    EXPECT_EQ(r.headerCount("Content-Type"), 1u);
    EXPECT_EQ(r.headerCount("Content-Length"), 1u);
}

TEST_F(FrontendTest, EveryMethodGetsThePageAndHeadOnlyItsHeaders) {
    start();
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
        const HttpReply r = request(service_->port(), method, "/", "ignored body");
        EXPECT_EQ(r.status, 200) << method;
        EXPECT_EQ(r.body, kPage) << method;
    }
    Connection connection(service_->port());
    ASSERT_TRUE(connection.connected());
    // Both requests go out in one send, so the reply to GET must begin right where the headers of
    // the HEAD reply end.
    connection.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // A HEAD reply announces the page's full length yet has no body, so the reader is told not to
    // wait for those bytes.
    const HttpReply head = connection.read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(kPage.size()));
    EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
    // No body bytes were sent after the HEAD reply: the next reply on the
    // connection parses cleanly.
    const HttpReply next = connection.read();
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, kPage);
}

TEST_F(FrontendTest, ConditionalRequests) {
    start();
    const HttpReply first = get("/");
    ASSERT_EQ(first.status, 200);
    // The date is sent back exactly as the service gave it, the way a browser confirms its cached
    // copy.
    const std::string lastModified = first.header("Last-Modified").value_or("");

    const HttpReply notModified = get("/", {{"If-Modified-Since", lastModified}});
    EXPECT_EQ(notModified.status, 304);
    EXPECT_EQ(notModified.body, "");
    EXPECT_FALSE(notModified.header("Content-Type").has_value());
    EXPECT_FALSE(notModified.header("Content-Length").has_value());
    EXPECT_EQ(notModified.header("Last-Modified"), kModifiedText);

    const HttpReply failed = get("/", {{"If-Match", "\"anything\""}});
    EXPECT_EQ(failed.status, 412);
    EXPECT_EQ(failed.body, "");

    // This is one day before kModified, so the page counts as changed since then and is sent in
    // full.
    const HttpReply stale = get("/", {{"If-Modified-Since", "Sat, 05 Nov 1994 08:49:37 GMT"}});
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, kPage);
}

// Every reply that carries the page, a part of it or confirms a cached copy
// forbids framing; redirects, refusals and errors carry nothing new.
TEST_F(FrontendTest, PageRepliesForbidFraming) {
    start();
    // Fetched before the table is built, because the 304 row needs the service's own date.
    const std::string lastModified = get("/").header("Last-Modified").value_or("");
    const struct {
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        bool forbidsFraming;
    } cases[] = {
        {"/", {}, 200, true},
        {"/?x=1", {}, 200, true},
        {"/", {{"Range", "bytes=0-3"}}, 206, true},
        {"/", {{"Range", "bytes=0-1,4-5"}}, 206, true},
        {"/", {{"If-Modified-Since", lastModified}}, 304, true},
        {"/", {{"If-Match", "\"other\""}}, 412, false},
        {"/", {{"Range", "bytes=999999-"}}, 416, false},
        {"/index.html", {}, 301, false},
        {"/other", {}, 404, false},
    };
    for (const auto& c : cases) {
        // Several rows share the target "/", so the first header's name is added to tell them
        // apart in a failure.
        SCOPED_TRACE(c.target + (c.headers.empty() ? "" : " " + c.headers.front().first));
        const HttpReply r = get(c.target, c.headers);
        EXPECT_EQ(r.status, c.status);
        if (c.forbidsFraming) {
            EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'none'");
            EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
            EXPECT_EQ(r.headerCount("Content-Security-Policy"), 1u);
        } else {
            EXPECT_FALSE(r.header("Content-Security-Policy").has_value());
            EXPECT_FALSE(r.header("X-Frame-Options").has_value());
        }
    }
}

TEST_F(FrontendTest, IndexPathRedirectsToTheRoot) {
    start();
    // The location is relative, so "./" seen from /index.html leads to the root. The query is
    // carried over as written: "%20" is neither decoded nor encoded again.
    const struct {
        const char* target;
        const char* location;
    } cases[] = {
        {"/index.html", "./"},
        {"/index.html?tab=users&x=%20", "./?tab=users&x=%20"},
    };
    for (const auto& c : cases) {
        const HttpReply r = get(c.target);
        EXPECT_EQ(r.status, 301) << c.target;
        EXPECT_EQ(r.header("Location"), c.location) << c.target;
        EXPECT_EQ(r.body, "") << c.target;
        EXPECT_FALSE(r.header("Content-Type").has_value()) << c.target;
    }
}

TEST_F(FrontendTest, MissingPageIsNotFound) {
    start(std::nullopt);
    const HttpReply r = get("/");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
}

TEST_F(FrontendTest, NoOtherPathServesAFile) {
    // These two files really exist in the folder, so their 404 shows that paths are not mapped to
    // files, not merely that a file is absent.
    dir_.write("favicon.ico", "icon");
    dir_.write("style.css", "body{}");
    start();
    // The list also holds near misses of real routes: a longer name, another letter case, a bare
    // prefix and a trailing slash.
    for (const char* target : {"/favicon.ico", "/style.css", "/config.json", "/users.htpasswd", "/index.htm",
                               "/api/usersX", "/API/USERS", "/api", "/index.html/"}) {
        const HttpReply r = get(target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.body, "404 page not found\n") << target;
    }
}

TEST_F(FrontendTest, SingleRange) {
    // Each digit equals its own offset, so the body shows directly which bytes were sent. Both
    // ends of a range are included: 2-5 is four bytes, "2345".
    start("0123456789");
    const HttpReply r = get("/", {{"Range", "bytes=2-5"}});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "2345");
    EXPECT_EQ(r.header("Content-Range"), "bytes 2-5/10");
    EXPECT_EQ(r.header("Content-Length"), "4");
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");

    // Without a first position the number counts from the end: the last three of ten bytes are
    // offsets 7 to 9.
    const HttpReply suffix = get("/", {{"Range", "bytes=-3"}});
    EXPECT_EQ(suffix.status, 206);
    EXPECT_EQ(suffix.body, "789");
}

TEST_F(FrontendTest, TwoRangesAreAMultipartBody) {
    start("0123456789");
    // The second range is open-ended and runs to the last byte, so it is reported as 6-9.
    const HttpReply r = get("/", {{"Range", "bytes=0-1,6-"}});
    ASSERT_EQ(r.status, 206);
    const std::string type = r.header("Content-Type").value_or("");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    // The length covers the whole multipart body, with delimiters and part headers, not just the
    // six bytes of page content.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_FALSE(r.chunked);

    const auto parts = parseMultipart(r.body, type.substr(prefix.size()));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].content, "01");
    EXPECT_EQ(parts[0].headers.at("Content-Range"), "bytes 0-1/10");
    EXPECT_EQ(parts[0].headers.at("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(parts[1].content, "6789");
    EXPECT_EQ(parts[1].headers.at("Content-Range"), "bytes 6-9/10");
}

TEST_F(FrontendTest, UnsatisfiableRanges) {
    start("0123456789");
    // The end lies before the start, so the range is malformed and the reply does not state the
    // page's size.
    const HttpReply bad = get("/", {{"Range", "bytes=5-1"}});
    EXPECT_EQ(bad.status, 416);
    EXPECT_EQ(bad.body, "invalid range\n");
    EXPECT_FALSE(bad.header("Last-Modified").has_value());
    EXPECT_FALSE(bad.header("Content-Range").has_value());

    const HttpReply beyond = get("/", {{"Range", "bytes=10-20"}});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.body, "invalid range: failed to overlap\n");
    EXPECT_EQ(beyond.header("Content-Range"), "bytes */10");
    EXPECT_FALSE(beyond.header("Last-Modified").has_value());
    EXPECT_EQ(beyond.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(FrontendTest, DirectoryNamedIndexServesItsOwnIndex) {
    // index.html is a directory here, so start() gets nullopt; writing a page would need the same
    // name.
    dir_.write("index.html/index.html", "inner page");
    start(std::nullopt);
    const HttpReply r = get("/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "inner page");
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(FrontendTest, DirectoryNamedIndexWithoutOneIsListed) {
    // The names test two separate encodings: percent-encoding in the link ("%3C") and HTML
    // escaping in the visible text ("&lt;"). The directory is created last but listed second, with
    // a slash added, so the expected order is by name.
    dir_.write("index.html/<script>.txt", "");
    dir_.write("index.html/two words", "");
    std::filesystem::create_directories(dir_.path() / "index.html" / "nested");
    start(std::nullopt);
    const HttpReply r = get("/");
    EXPECT_EQ(r.status, 200);
    // A listing stands in for the page, so it cannot be framed either.
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    // The test does not set the directory's time, so only the header's presence is checked.
    EXPECT_TRUE(r.header("Last-Modified").has_value());
    EXPECT_EQ(r.body,
              "<!doctype html>\n"
              "<meta name=\"viewport\" content=\"width=device-width\">\n"
              "<pre>\n"
              "<a href=\"%3Cscript%3E.txt\">&lt;script&gt;.txt</a>\n"
              "<a href=\"nested/\">nested/</a>\n"
              "<a href=\"two%20words\">two words</a>\n"
              "</pre>\n");
}

TEST_F(FrontendTest, LargePageArrivesIntact) {
    std::string page;
    page.reserve(5 * 1024 * 1024);
    // Numbered lines make stretches of the page differ, so a block that is lost, repeated or out
    // of order changes the comparison. The resize then cuts the last line to reach exactly 5 MiB.
    for (std::size_t i = 0; page.size() < 5 * 1024 * 1024; ++i) page += "line " + std::to_string(i) + "\n";
    page.resize(5 * 1024 * 1024);
    start(page);
    Connection connection(service_->port());
    ASSERT_TRUE(connection.connected());
    connection.send("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nRange: bytes=-5\r\n\r\n");
    const HttpReply whole = connection.read();
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Length"), std::to_string(page.size()));
    EXPECT_FALSE(whole.chunked);
    EXPECT_EQ(whole.body.size(), page.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text; the size
    // check before it already shows a short or long body.
    EXPECT_TRUE(whole.body == page) << "the body differs from the file";
    // The connection stays in step after a streamed body.
    const HttpReply tail = connection.read();
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, page.substr(page.size() - 5));
}

TEST_F(FrontendTest, ReplacedPageIsServedFromTheNextRequest) {
    start();
    // The first request gives the service a chance to keep the page, so the later ones show that a
    // replaced or removed file takes effect without a restart.
    ASSERT_EQ(get("/").body, kPage);
    dir_.write("index.html", "new page");
    EXPECT_EQ(get("/").body, "new page");
    std::filesystem::remove(dir_.path() / "index.html");
    EXPECT_EQ(get("/").status, 404);
}

}  // namespace
}  // namespace quorvane::testing
