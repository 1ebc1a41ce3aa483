// The completion token of an asynchronous call that a coroutine awaits
// without exceptions: `co_await socket.async_read_some(buffer, kNoThrow)`
// yields a tuple of the error code and the results, so a reset connection or
// a cancelled timer is a value the caller branches on. Every folder that runs
// coroutines links Boost.Asio (src/platform and all above it), which is why
// this one header of common/ may include it.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane {

inline constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace quorvane
