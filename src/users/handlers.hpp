// The handlers of the user administration: listing, adding and removing,
// and the health view of the password file.
// Each reads its request, checks it in a fixed order, and fills exactly one
// reply; the context's password-file lock is released before the reply goes
// out. They run on the connection's coroutine, concurrently for different
// connections; the lock serialises their work on the file. The context must
// outlive the call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "users/handler_context.hpp"

namespace quorvane::users {

// GET "/api/users": 200 with a JSON array of {"username": NAME} in file order
// ("[]" while the file does not exist); 403 for a Host name the API does
// not answer to; 500 with an error reply, and a log line, when the file
// cannot be opened or read.
boost::asio::awaitable<void> getUsers(const HandlerContext& context, http::Response& response, http::Request& request);

// GET "/api/password-file": 200 with the health view of the password file
// as one JSON object (see healthReport in password_file_health.hpp), read
// with the listing's rules, lock and failures: 403 for a Host name the API
// does not answer to; 500 with the listing's error replies and log lines
// when the file cannot be opened or read.
boost::asio::awaitable<void> getPasswordFile(const HandlerContext& context, http::Response& response,
                                             http::Request& request);

// POST "/api/users": adds a user (or changes its password) through htpasswd
// and answers 201 with a message reply. 403 for a Host name the API does
// not answer to, then for a request from another site, 400 for a body that cannot be read or decoded, a name outside the
// username pattern or an empty field; 500 quoting the tool's trimmed output,
// and a log line, when htpasswd fails.
boost::asio::awaitable<void> addUser(const HandlerContext& context, http::Response& response, http::Request& request);

// Every method on "/api/users/NAME": DELETE removes NAME through htpasswd and
// answers 200 with a message reply. 405 for any other method, 403 for a
// Host name the API does not answer to, then for a request from another site, 400 for a missing or malformed name, 404 when
// htpasswd reports the name not found, 500 quoting the tool's trimmed output,
// and a log line, when it fails otherwise.
boost::asio::awaitable<void> handleDeleteUser(const HandlerContext& context, http::Response& response,
                                              http::Request& request);

}  // namespace quorvane::users
