// The signature every request handler has. A handler runs on the connection's
// coroutine, fills the response and returns; it never writes to the socket.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace quorvane::http {

using Handler = std::function<boost::asio::awaitable<void>(Response&, Request&)>;

}  // namespace quorvane::http
