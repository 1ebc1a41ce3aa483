// The listening socket and its accept: opening the port on every local
// interface, taking connections off it, and the options every accepted
// connection gets. Only one accepting coroutine uses one Listener.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.hpp"
#include "platform/handle.hpp"

namespace quorvane::platform {

struct Listener {
    boost::asio::ip::tcp::acceptor acceptor;
    std::string address;  // as accept failures name it: "[::]:8000" or "0.0.0.0:8000"
    bool ipv6 = true;     // false when the host has no IPv6 and IPv4 alone is served
    // The listening socket's own descriptor, read by shareListener from any
    // thread while the acceptor is in use on its own.
    NativeHandle socket = noHandle;
};

// Opens a listening socket on `port` of every local interface, never
// inherited by a started program: one IPv6 socket that also accepts IPv4
// (mapped addresses), or an IPv4 socket when the host has no IPv6. A restart
// need not wait for old connections to time out, and no other program can
// take the port while it is open. Fails with a text like
// "listen tcp :8000: bind: address already in use".
Result<Listener> openListener(boost::asio::io_context& io, std::uint16_t port);

// Another Listener on the same listening socket, for accepting on `io`
// too: several contexts then take connections off the one queue, each
// connection going to the first that takes it, and the port stays the
// service's alone. nullopt where the platform keeps to one acceptor
// (Windows) or no descriptor was left for the copy.
std::optional<Listener> shareListener(const Listener& listener, boost::asio::io_context& io);
// Whether shareListener makes copies on this platform.
extern const bool kListenersShareable;

// Suspends until a connection arrives or accepting fails. The connection is
// bound to the executor given: never inherited, with TCP_NODELAY (replies are
// written whole, so there is nothing to coalesce) and keep-alive probes every
// 15 s, which find peers that vanished without a word. A failure says why
// ("accept4: too many open files"); it is of kind `temporary` when it says
// nothing about the listener itself (out of descriptors or memory) and is
// worth retrying after a pause.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> acceptConnection(Listener& listener, boost::asio::any_io_executor connectionExecutor);

}  // namespace quorvane::platform
