#include "http/file_server.hpp"
#include "http/replies.hpp"
#include "server/routes.hpp"

namespace quorvane::server {

namespace {

// A page of another site that shows the admin page in an invisible frame
// could lead the administrator into clicking "삭제": the request would then
// come from the page itself and pass every check. So every reply that
// carries the page, a part of it, or confirms a cached copy forbids being
// framed, for current browsers (frame-ancestors) and older ones alike.
void forbidFraming(http::Response& response) {
    if (response.status != 200 && response.status != 206 && response.status != 304) return;
    response.headers.set("Content-Security-Policy", "frame-ancestors 'none'");
    response.headers.set("X-Frame-Options", "DENY");
}

}  // namespace

boost::asio::awaitable<void> serveFrontend(http::Response& response, http::Request& request) {
    // Only the page itself is reachable; no other file beside the service is
    // ever served, whatever the path names. The method is not looked at.
    if (request.path == "/" || request.path == "/index.html") {
        // "/index.html" is answered by the file rules with a redirect to "./".
        http::serveFile(response, request, "index.html");
        forbidFraming(response);
    } else {
        http::errorReply(response, 404, "404 page not found");
    }
    co_return;
}

}  // namespace quorvane::server
