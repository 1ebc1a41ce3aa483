// Router::match: exact and subtree patterns, longest match, and segments
// decoded one by one so an encoded "/" never splits a segment.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http/router.hpp"

namespace quorvane::http {
namespace {

// Each handler answers with its own status so the test can tell them apart.
Handler answering(int status) {
    return [status](Response& response, Request&) -> boost::asio::awaitable<void> {
        response.status = status;
        co_return;
    };
}

class RouterTest : public ::testing::Test {
protected:
    RouterTest() {
        // Registered out of order: the longest match wins regardless.
        router.handle("/api/users/", answering(3));
        router.handle("/", answering(1));
        router.handle("/api/users", answering(2));
    }

    // The status the matched handler answers with, 0 when none matched.
    int matched(std::string_view rawPath) {
        const Handler* handler = router.match(rawPath);
        if (!handler) return 0;
        boost::asio::io_context io;
        Request request;
        Response response;
        response.status = -1;
        boost::asio::co_spawn(io, (*handler)(response, request), boost::asio::detached);
        io.run();
        return response.status;
    }

    Router router;
};

TEST_F(RouterTest, LongestPatternWins) {
    const std::pair<std::string, int> cases[] = {
        {"/", 1},
        {"/index.html", 1},
        {"/api", 1},
        {"/api/", 1},
        {"/api/users", 2},
        {"/api/users/", 3},
        {"/api/users/bob", 3},
        {"/api/users/bob/more", 3},
        {"/api/usersx", 1},           // letters appended: not the exact pattern
        {"/api/users%2Fbob", 1},      // one segment "users/bob"
        {"/api%2Fusers", 1},          // one segment "api/users"
        {"/API/USERS", 1},            // letter case counts
        {"/Api/users/", 1},
        {"/%61pi/users", 2},          // decoded segment by segment: "api"
        {"/api/%75sers/x", 3},
        {"/api//users", 1},           // an empty segment is a segment
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(matched(path), expected);
    }
}

TEST_F(RouterTest, PathsThatAreNotPathsMatchNothing) {
    EXPECT_EQ(router.match(""), nullptr);
    EXPECT_EQ(router.match("*"), nullptr);
    EXPECT_EQ(router.match("api/users"), nullptr);
}

TEST(Router, ExactPatternWithoutRootMatchesOnlyItself) {
    Router router;
    router.handle("/only", answering(7));
    EXPECT_NE(router.match("/only"), nullptr);
    EXPECT_EQ(router.match("/only/"), nullptr);
    EXPECT_EQ(router.match("/"), nullptr);
    EXPECT_EQ(router.match("/other"), nullptr);
}

TEST(Router, SubtreePatternMatchesItselfAndBelow) {
    Router router;
    router.handle("/static/", answering(7));
    EXPECT_NE(router.match("/static/"), nullptr);
    EXPECT_NE(router.match("/static/a/b"), nullptr);
    EXPECT_EQ(router.match("/static"), nullptr);  // no trailing slash: not below it
    EXPECT_EQ(router.match("/staticx/"), nullptr);
}

}  // namespace
}  // namespace quorvane::http
