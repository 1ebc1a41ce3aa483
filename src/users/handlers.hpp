// The handlers of the user administration: listing, adding and removing.
// Each reads its request, checks it in a fixed order, and fills exactly one
// reply; the password-file lock is released before the reply goes out.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace quorvane::users {

// GET "/api/users": the names in the password file, in file order.
boost::asio::awaitable<void> getUsers(http::Response& response, http::Request& request);

// POST "/api/users": adds a user (or changes its password) through htpasswd.
boost::asio::awaitable<void> addUser(http::Response& response, http::Request& request);

// Every method on "/api/users/NAME": removes NAME through htpasswd (DELETE only).
boost::asio::awaitable<void> handleDeleteUser(http::Response& response, http::Request& request);

}  // namespace quorvane::users
