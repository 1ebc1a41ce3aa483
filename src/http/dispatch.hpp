// What happens to a request the connection has parsed and accepted: the
// answers the server gives itself (a failed expectation, the "*" target, a
// redirect to the canonical path) and otherwise the route table's handler.
// Runs on the connection's coroutine.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace quorvane::http {

// Fills response for the requests the server answers without a handler and
// returns true; false when the request is the route table's. In order: an
// Expect other than "100-continue" (417, connection closed), the target "*"
// (200 with an empty body for OPTIONS, else 400 and close), and a path that
// is not canonical (301 to the cleaned path, except for CONNECT).
bool answerWithoutHandler(const Request& request, Response& response);

// answerWithoutHandler, else the matching handler, else 404 "404 page not found".
boost::asio::awaitable<void> dispatch(const Router& router, Request& request, Response& response);

}  // namespace quorvane::http
