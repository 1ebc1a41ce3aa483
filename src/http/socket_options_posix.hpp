// The operating-system side of listening and accepting: opening the
// listening socket, taking one connection off it, and the options every
// accepted socket gets. Safe for concurrent use on different descriptors.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace quorvane::http {

struct ListeningSocket {
    int fd = -1;
    bool ipv6 = true;     // false when the host has no IPv6 and IPv4 alone is served
    std::string address;  // as accept failures name it: "[::]:8000" or "0.0.0.0:8000"
};

// Opens a non-blocking, close-on-exec listening socket on every local
// interface: one IPv6 socket that also accepts IPv4 (mapped addresses), or an
// IPv4 socket when the host has no IPv6. SO_REUSEADDR is set so a restart
// need not wait for old connections to time out. Fails with a text like
// "listen tcp :8000: bind: address already in use".
Result<ListeningSocket> openListeningSocket(std::uint16_t port);

// The result of one accept attempt: a descriptor (non-blocking,
// close-on-exec, so a started tool never inherits a client connection), or
// the errno of the failure (EAGAIN when nothing is waiting).
struct Accepted {
    int fd = -1;
    int error = 0;
};
Accepted acceptConnection(int listenFd);

// TCP_NODELAY (replies are written whole, so there is nothing to coalesce)
// and keep-alive probes every 15 s, which find peers that vanished without a
// word; a live idle peer is never disconnected.
void tuneAcceptedSocket(int fd);

// True for accept failures that say nothing about the listener itself (out
// of descriptors or memory, a connection that died while queued) and are
// worth retrying after a pause.
bool isTemporaryAcceptError(int error);

// The system's text for errno, starting in lower case ("address already in use").
std::string errnoText(int error);

}  // namespace quorvane::http
