// The service's route table and the handlers that belong to the frame itself.
// main builds the table once before serving and keeps it for as long as it
// serves; the handlers then run on each connection's coroutine, many at once,
// and share only read-only state.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "config/server_settings.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "users/handler_context.hpp"
#include "users/password_file_lock.hpp"

namespace quorvane::server {

// "/" -> serveFrontend, "/api/users" -> handleUsers, "/api/password-file"
// -> handlePasswordFile, "/api/users/" -> handleDeleteUser. The user handlers share one context built from settings
// around `lock`, which the caller keeps to stop changes with.
http::Router buildRoutes(const config::ServerSettings& settings, std::shared_ptr<users::PasswordFileLock> lock);

// "/api/users": GET lists, POST adds, every other method gets 405.
boost::asio::awaitable<void> handleUsers(const users::HandlerContext& context, http::Response& response,
                                         http::Request& request);

// "/api/password-file": GET and HEAD give the health view, every other
// method gets 405.
boost::asio::awaitable<void> handlePasswordFile(const users::HandlerContext& context, http::Response& response,
                                                http::Request& request);

// Every path the other routes do not take: "/" and "/index.html" serve
// index.html from the working directory, everything else is 404.
boost::asio::awaitable<void> serveFrontend(http::Response& response, http::Request& request);

}  // namespace quorvane::server
