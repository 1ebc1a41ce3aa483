// The network: the listening socket and its accept, sending part of a file
// to a socket inside the system, and the machine's own host names. Each part
// below says how it may be used concurrently. The namespace listener_steps
// is what the platform's own files (network_posix.cpp, network_windows.cpp)
// give the shared choice between IPv6 and IPv4 (network.cpp); nothing
// outside src/platform uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.hpp"
#include "platform/handle.hpp"

namespace quorvane::platform {

// --- Listening and accepting.
// The listening socket and its accept: opening the port on every local
// interface, taking connections off it, and the options every accepted
// connection gets. Only one accepting coroutine uses one Listener.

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

// --- Sending part of a file to a socket.
// Sending part of an open file to a connected socket inside the system, so
// that the bytes never pass through the process (sendfile on Linux). Safe for
// concurrent use on different sockets.

// The send flag saying that more bytes follow at once (MSG_MORE): the
// system holds small data back for them instead of sending it alone. Only
// for data that is followed without waiting; 0 where there is no such flag.
extern const int kMoreFollows;

// Sends up to `length` (> 0) bytes of the file `file` from `offset` to the
// non-blocking stream socket `socket` without waiting. Both are the system's
// own descriptors or handles. Returns the bytes sent (at least 1; fewer than
// asked is no failure). Fails with ErrorKind::temporary when the socket's
// send buffer is full (wait until it is writable), ErrorKind::unsupported
// when this platform or this file does not allow it and nothing was sent
// (the caller sends the bytes itself), and `other` when the connection is
// broken or the file ends before the range does.
Result<std::size_t> sendFilePart(NativeHandle socket, NativeHandle file, std::uint64_t offset, std::size_t length);

// --- The machine's host names.
// This machine's own names as the operating system reports them, for the
// Host check of the API. Called once at start-up; safe from any thread.

// The host name, and the fully qualified name where the system keeps one
// apart from it, in UTF-8; empty when the system reports none. No resolver
// is asked: a lookup could stall the start-up on a slow network.
std::vector<std::string> machineHostNames();

// --- One attempt to listen.
// The platform's part of openListener: one attempt to listen on one address
// family. The choice between IPv6 and IPv4 is shared (network.cpp).

namespace listener_steps {

struct Attempt {
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;  // listening, on success
    std::string failure;  // otherwise the failed step and the system's text: "bind: address already in use"
    bool meansNoIpv6 = false;  // the failure says the host has no IPv6
};

// Opens, binds to every interface on `port` and listens, for IPv6 (with IPv4
// as mapped addresses) or IPv4.
Attempt tryListen(boost::asio::io_context& io, bool ipv6, std::uint16_t port);

}  // namespace listener_steps

}  // namespace quorvane::platform
