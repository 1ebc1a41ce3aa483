// The service's route table and the handlers that belong to the frame itself.
// main builds the table once before serving; the handlers then run on each
// connection's coroutine, many at once, and share only read-only state.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace quorvane::server {

// "/" -> serveFrontend, "/api/users" -> handleUsers, "/api/users/" -> handleDeleteUser.
http::Router buildRoutes();

// "/api/users": GET lists, POST adds, every other method gets 405.
boost::asio::awaitable<void> handleUsers(http::Response& response, http::Request& request);

// Every path the other routes do not take: "/" and "/index.html" serve
// index.html from the working directory, everything else is 404.
boost::asio::awaitable<void> serveFrontend(http::Response& response, http::Request& request);

}  // namespace quorvane::server
