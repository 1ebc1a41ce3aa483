/*
 * Turns one parsed request into a filled Response. The built-in answers come first, and only a
 * request they decline reaches the router, so outside CONNECT a handler runs only when cleaning
 * would leave the path unchanged.
 */
#include "http/dispatch.hpp"

#include "http/header_tokens.hpp"
#include "http/html_escape.hpp"
#include "http/replies.hpp"
#include "http/target.hpp"

namespace quorvane::http {

namespace {

void redirectToCanonical(const Request& request, Response& response) {
    std::string location = escapePath(cleanPath(request.path));
    // The query joins after escaping, exactly as it came; escaped with the path, its "?" would
    // become part of the path.
    if (!request.rawQuery.empty()) location += "?" + request.rawQuery;
    response.status = 301;
    response.headers.set("Location", location);
    // Only GET gets a body: a HEAD reply has none, and other methods' clients
    // are not expected to show one.
    if (request.method == "GET" || request.method == "HEAD")
        response.headers.set("Content-Type", "text/html; charset=utf-8");
    // The location carries the client's raw query, so it needs HTML escaping before it goes inside
    // the attribute.
    if (request.method == "GET") response.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
}

}  // namespace

bool answerWithoutHandler(const Request& request, Response& response) {
    // An empty Expect counts as absent and falls through to the later checks.
    if (const auto expect = request.headers.get("Expect"); expect && !expect->empty() && !hasToken(*expect, "100-continue")) {
        response.status = 417;
        response.headers.set("Connection", "close");
        return true;
    }
    // Tested before the path check because "*" names no path that could be cleaned or redirected
    // to.
    if (request.target == "*") {
        if (request.method == "OPTIONS") {
            response.status = 200;
            response.headers.set("Content-Length", "0");
        } else {
            response.status = 400;
            if (request.atLeastHttp11()) response.headers.set("Connection", "close");
        }
        return true;
    }
    // CONNECT names an authority, not a path, and is passed on as it came.
    if (request.method != "CONNECT" && cleanPath(request.path) != request.path) {
        redirectToCanonical(request, response);
        return true;
    }
    return false;
}

boost::asio::awaitable<void> dispatch(const Router& router, Request& request, Response& response) {
    if (answerWithoutHandler(request, response)) co_return;
    // Matching uses rawPath, although the canonical check above compared path; a null result means
    // no route.
    if (const Handler* handler = router.match(request.rawPath)) {
        co_await (*handler)(response, request);
    } else {
        errorReply(response, 404, "404 page not found");
    }
}

}  // namespace quorvane::http
