#include "server/routes.hpp"

#include <memory>

#include "http/replies.hpp"
#include "users/handlers.hpp"

namespace quorvane::server {

http::Router buildRoutes(const config::ServerSettings& settings, std::shared_ptr<users::PasswordFileLock> lock) {
    // The handlers' coroutines refer to the context, which lives as long as
    // the table's handlers do.
    auto context =
        std::make_shared<const users::HandlerContext>(users::makeHandlerContext(settings, std::move(lock)));
    http::Router router;
    router.handle("/", serveFrontend);
    router.handle("/api/users", [context](http::Response& response, http::Request& request) {
        return handleUsers(*context, response, request);
    });
    router.handle("/api/password-file", [context](http::Response& response, http::Request& request) {
        return handlePasswordFile(*context, response, request);
    });
    router.handle("/api/users/", [context](http::Response& response, http::Request& request) {
        return users::handleDeleteUser(*context, response, request);
    });
    return router;
}

boost::asio::awaitable<void> handleUsers(const users::HandlerContext& context, http::Response& response,
                                         http::Request& request) {
    // Methods are compared exactly: "get" is not GET.
    if (request.method == "GET") {
        co_await users::getUsers(context, response, request);
    } else if (request.method == "POST") {
        co_await users::addUser(context, response, request);
    } else {
        http::errorReply(response, 405, "허용되지 않는 메소드입니다.");
    }
}

boost::asio::awaitable<void> handlePasswordFile(const users::HandlerContext& context, http::Response& response,
                                                http::Request& request) {
    // HEAD is answered as GET, without the body, which the HTTP layer drops.
    if (request.method == "GET" || request.method == "HEAD") {
        co_await users::getPasswordFile(context, response, request);
    } else {
        http::errorReply(response, 405, "허용되지 않는 메소드입니다.");
    }
}

}  // namespace quorvane::server
