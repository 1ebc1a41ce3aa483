#include "server/routes.hpp"

#include "http/replies.hpp"
#include "users/handlers.hpp"

namespace quorvane::server {

http::Router buildRoutes() {
    http::Router router;
    router.handle("/", serveFrontend);
    router.handle("/api/users", handleUsers);
    router.handle("/api/users/", users::handleDeleteUser);
    return router;
}

boost::asio::awaitable<void> handleUsers(http::Response& response, http::Request& request) {
    // Methods are compared exactly: "get" is not GET.
    if (request.method == "GET") {
        co_await users::getUsers(response, request);
    } else if (request.method == "POST") {
        co_await users::addUser(response, request);
    } else {
        http::errorReply(response, 405, "허용되지 않는 메소드입니다.");
    }
}

}  // namespace quorvane::server
