// Request heads as the connection meets them: the server's RequestParser
// (Beast's grammar and framing, with the server's header limit, fed in pieces
// of a size the input chooses, bodies and chunked framing included, read
// through a small lent buffer), then the server's own head checks, target
// parsing as the connection does it, path cleaning, the answers given without
// a handler and the route table of the service. Invariants checked besides memory safety:
// - a parsed target's path is the decoding of its raw path;
// - cleanPath is idempotent and yields a canonical path;
// - escapePath is undone by percentDecode;
// - a request that is not answered by the server reaches a handler, and the
//   one its decoded segments name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "http/connection.hpp"
#include "http/dispatch.hpp"
#include "http/reply_head.hpp"
#include "http/request_checks.hpp"
#include "http/request_parser.hpp"
#include "http/router.hpp"
#include "http/target.hpp"

namespace {

using namespace quorvane::http;
namespace beast = boost::beast;

[[noreturn]] void fail(const char* what) {
    __builtin_printf("request_head invariant broken: %s\n", what);
    std::abort();
}

using HandlerFunction = boost::asio::awaitable<void> (*)(Response&, Request&);
boost::asio::awaitable<void> frontend(Response&, Request&) { co_return; }
boost::asio::awaitable<void> users(Response&, Request&) { co_return; }
boost::asio::awaitable<void> deleteUser(Response&, Request&) { co_return; }

const Router& routes() {
    static const Router router = [] {
        Router r;
        r.handle("/", frontend);
        r.handle("/api/users", users);
        r.handle("/api/users/", deleteUser);
        return r;
    }();
    return router;
}

// Which route the segments of a raw path name, decoded one by one.
HandlerFunction expectedRoute(std::string_view rawPath) {
    std::vector<std::string> segments;
    std::size_t start = 1;
    for (;;) {
        const auto end = rawPath.find('/', start);
        auto segment = percentDecode(rawPath.substr(start, end == std::string_view::npos ? end : end - start));
        if (!segment) fail("a segment of a decodable path does not decode");
        segments.push_back(*segment);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (segments.size() >= 2 && segments[0] == "api" && segments[1] == "users")
        return segments.size() == 2 ? users : deleteUser;
    return frontend;
}

void checkPathRules(std::string_view text) {
    const std::string clean = cleanPath(text);
    if (clean.empty() || clean.front() != '/') fail("cleanPath does not start with /");
    if (cleanPath(clean) != clean) fail("cleanPath is not idempotent");
    if (clean.find("//") != std::string::npos) fail("cleanPath keeps a doubled slash");
    if (clean.find("/./") != std::string::npos || clean.find("/../") != std::string::npos)
        fail("cleanPath keeps a dot segment");
    const auto back = percentDecode(escapePath(text));
    if (!back || *back != text) fail("escapePath is not undone by percentDecode");
}

void checkRouted(RequestParser& parser) {
    const Headers headers = parser.headers();
    const unsigned major = static_cast<unsigned>(parser.version() / 10);
    const unsigned minor = static_cast<unsigned>(parser.version() % 10);
    const std::string_view method = parser.method();

    Request request;
    request.method = method;
    request.target = parser.target();
    request.versionMajor = major;
    request.versionMinor = minor;
    request.headers = headers;
    if (const HeadCheck checked = checkRequestHead(request); !checked) {
        const HeadRejection& rejection = checked.failure();
        if (rejection.status < 400 || rejection.status > 599) fail("a head rejected with a non-error status");
        const std::string reply = rejectionReply(rejection);
        if (!reply.starts_with("HTTP/1.1 " + std::to_string(rejection.status) + " ")) fail("malformed rejection");
        return;
    }
    if (request.target.empty()) fail("the parser passed an empty target");
    if (const HeadCheck target = readTarget(request); !target) {
        if (target.failure().status != 400 || target.failure().detail.empty())
            fail("an unreadable target is not a named 400");
        return;
    }
    if (request.target != "*") {
        if (request.target.front() == '/' && !std::string_view(request.target).starts_with(request.rawPath))
            fail("an origin-form raw path is not the start of the target");
        const auto decoded = percentDecode(request.rawPath);
        if (!decoded || *decoded != request.path) fail("path is not the decoding of the raw path");
        checkPathRules(request.path);
    }

    Response response;
    if (answerWithoutHandler(request, response)) {
        ReplyHead head;
        composeReplyHead(response, ExchangeFacts{.head = method == "HEAD", .http11 = minor >= 1}, "Sun, 06 Nov 1994 08:49:37 GMT", head);
        if (!head.text.starts_with("HTTP/1.") || head.text.substr(8, 5) != " " + std::to_string(response.status) + " ")
            fail("malformed reply head");
        return;
    }
    if (request.method == "CONNECT" && (request.rawPath.empty() || request.rawPath.front() != '/')) return;
    if (request.rawPath.empty() || request.rawPath.front() != '/') fail("a routed path does not start with /");
    const Handler* handler = routes().match(request.rawPath);
    if (!handler) fail("a routed request found no handler");
    const auto* function = handler->target<HandlerFunction>();
    if (!function || *function != expectedRoute(request.rawPath)) fail("the route table picked another handler");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte is the size of the pieces the bytes arrive in.
    const std::size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    checkPathRules(bytes);

    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);

    std::string pending;
    std::size_t offset = 0;
    bool headChecked = false;
    char body[7];  // small, so that body bytes stop the parser often
    std::size_t bodyTotal = 0;
    // Each round either consumes bytes, takes new ones or ends; the bound
    // only guards against a parser that would stop making progress.
    for (std::size_t round = 0; round < 4 * bytes.size() + 16 && !parser.is_done(); ++round) {
        if (offset < bytes.size()) {
            const std::size_t n = std::min(piece, bytes.size() - offset);
            pending.append(bytes.substr(offset, n));
            offset += n;
        }
        if (parser.is_header_done()) parser.lendBody(std::span<char>(body, sizeof body));
        beast::error_code ec;
        const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
        pending.erase(0, used);
        if (parser.is_header_done()) {
            if (parser.bodyBytes() > sizeof body) fail("body bytes beyond the lent buffer");
            bodyTotal += parser.bodyBytes();
            parser.lendBody({});
            if (!headChecked) {
                headChecked = true;
                checkRouted(parser);
            }
        }
        if (ec == beast::http::error::need_buffer) continue;
        if (ec == beast::http::error::need_more) {
            if (offset >= bytes.size()) {
                if (pending.empty()) parser.put_eof(ec);
                break;
            }
            continue;
        }
        if (ec) break;
    }
    if (parser.is_done() && parser.content_length() && bodyTotal != *parser.content_length() && !parser.chunked())
        fail("a finished body of the wrong length");
    return 0;
}
