// The answers the server gives before any handler: a failed expectation,
// the "*" target and the redirect to a canonical path.
#include <gtest/gtest.h>

#include "http/dispatch.hpp"
#include "http/target.hpp"

namespace quorvane::http {
namespace {

// Fills in the path fields for the dispatcher. "*" is not a path and does not go through
// parseTarget. A target that fails to parse leaves these fields empty.
Request requestFor(std::string method, std::string target) {
    Request r;
    r.method = std::move(method);
    r.target = target;
    if (target == "*") {
        r.path = r.rawPath = "*";
    } else if (auto parsed = parseTarget(target)) {
        r.rawPath = parsed->rawPath;
        r.path = parsed->path;
        r.rawQuery = parsed->rawQuery;
    }
    return r;
}

TEST(Redirect, ToTheCleanedPath) {
    struct Case {
        std::string method, target, location, type, body;
    };
    // In the second case "." is dropped, "b/.." cancels out, the final slash stays and the query
    // is carried over. Location holds the target as it is, while the HTML body escapes it.
    // "%2e%2e" counts as "..", so /x/%2e%2e/a%20b becomes /a%20b with its own escape kept.
    const Case cases[] = {
        {"GET", "/api//users", "/api/users", "text/html; charset=utf-8",
         "<a href=\"/api/users\">Moved Permanently</a>.\n\n"},
        {"GET", "/a/./b/../c/?x=1&y=<2>", "/a/c/?x=1&y=<2>", "text/html; charset=utf-8",
         "<a href=\"/a/c/?x=1&amp;y=&lt;2&gt;\">Moved Permanently</a>.\n\n"},
        {"GET", "/x/%2e%2e/a%20b", "/a%20b", "text/html; charset=utf-8",
         "<a href=\"/a%20b\">Moved Permanently</a>.\n\n"},
        {"HEAD", "//", "/", "text/html; charset=utf-8", ""},
        {"POST", "/api/./users", "/api/users", "", ""},
        {"DELETE", "/api/users//bob", "/api/users/bob", "", ""},
        {"get", "/a/..", "/", "", ""},  // only GET and HEAD by exact name get the type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        Request request = requestFor(c.method, c.target);
        Response response;
        ASSERT_TRUE(answerWithoutHandler(request, response));
        EXPECT_EQ(response.status, 301);
        // An absent header reads as an empty string, which is how the table spells "no
        // Content-Type".
        EXPECT_EQ(response.headers.get("Location").value_or(""), c.location);
        EXPECT_EQ(response.headers.get("Content-Type").value_or(""), c.type);
        EXPECT_EQ(response.body, c.body);
    }
}

TEST(Redirect, CanonicalPathsAndConnectPassThrough) {
    // None of these needs cleaning: an escaped slash does not separate segments, "..." is an
    // ordinary name, and the double slash in the last one belongs to the query.
    for (const char* target : {"/", "/api/users", "/api/users/", "/a%2Fb", "/...", "/a?x=//"}) {
        Request request = requestFor("GET", target);
        Response response;
        EXPECT_FALSE(answerWithoutHandler(request, response)) << target;
    }
    // The same path under GET is redirected in the test above, so it is the method that makes the
    // difference.
    Request connect = requestFor("CONNECT", "/api//users");
    Response response;
    EXPECT_FALSE(answerWithoutHandler(connect, response));
}

TEST(StarTarget, OptionsOnly) {
    Request options = requestFor("OPTIONS", "*");
    Response ok;
    // A true result means the response is complete and no handler is to run.
    ASSERT_TRUE(answerWithoutHandler(options, ok));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.headers.get("Content-Length").value_or(""), "0");
    EXPECT_TRUE(ok.body.empty());

    Request get = requestFor("GET", "*");
    Response bad;
    ASSERT_TRUE(answerWithoutHandler(get, bad));
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.headers.get("Connection").value_or(""), "close");
    EXPECT_TRUE(bad.body.empty());
}

TEST(Expectation, OnlyHundredContinueIsKnown) {
    // The second value says whether the request is refused. 100-continue passes in either case,
    // and so does an empty value.
    const std::pair<std::string, bool> cases[] = {
        {"100-continue", false}, {"100-Continue", false}, {"", false}, {"foo", true}, {"200-ok", true},
    };
    for (const auto& [value, refused] : cases) {
        SCOPED_TRACE(value);
        // The path is already canonical, so no redirect can answer in place of the expectation
        // check.
        Request request = requestFor("POST", "/api/users");
        request.headers.set("Expect", value);
        Response response;
        EXPECT_EQ(answerWithoutHandler(request, response), refused);
        if (refused) {
            EXPECT_EQ(response.status, 417);
            EXPECT_EQ(response.headers.get("Connection").value_or(""), "close");
        }
    }
}

}  // namespace
}  // namespace quorvane::http
