#include "http/file_server.hpp"
#include "http/replies.hpp"
#include "server/routes.hpp"

namespace quorvane::server {

boost::asio::awaitable<void> serveFrontend(http::Response& response, http::Request& request) {
    // Only the page itself is reachable; no other file beside the service is
    // ever served, whatever the path names. The method is not looked at.
    if (request.path == "/" || request.path == "/index.html") {
        // "/index.html" is answered by the file rules with a redirect to "./".
        http::serveFile(response, request, "index.html");
    } else {
        http::errorReply(response, 404, "404 page not found");
    }
    co_return;
}

}  // namespace quorvane::server
