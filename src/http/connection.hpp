// One client connection from accept to close: a single coroutine reads a
// request head, checks it, hands the request to the route table, writes the
// reply and loops while keep-alive allows. Run it on an executor that never
// runs two of its handlers concurrently (a strand, or an io_context run by one
// thread); nothing in it is shared with other connections except the
// read-only router. Between requests it holds no buffers.
#pragma once

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/router.hpp"

namespace quorvane::http {

// The request head (request line and fields) may take this many bytes; a
// longer one is answered 431 and the connection closed.
inline constexpr std::size_t kHeaderLimit = (1u << 20) + 4096;

// After the handler, this much unread request body is read and dropped to
// keep the connection; anything beyond that closes it instead.
inline constexpr std::uint64_t kUnreadBodyDiscardLimit = 256 * 1024;

// How long what a handler ties to its reply (Response::heldUntilWritten)
// is kept at most once the handler has returned, when the reply cannot be
// written sooner.
inline constexpr auto kHeldWhileWritingLimit = std::chrono::seconds(2);

// Serves the connection of a peer the client allow list lets in, until the
// peer closes it, a reply asks for closing, or a network error occurs. It
// sets no time-outs of its own. Network errors end it quietly; an exception
// (a handler's) ends it with one log line. It never throws. (A refused peer
// is served by refuseConnection instead.)
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, const Router& router);

}  // namespace quorvane::http
