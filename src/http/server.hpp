// The HTTP/1.x server: listens on every local IPv4 and IPv6 interface, runs
// one coroutine per connection on a small thread pool, and hands each parsed
// request to one root handler. It owns framing, limits, keep-alive, path
// normalisation and its own replies to requests it cannot parse; it knows
// nothing of what the handlers serve.
#pragma once

#include <cstdint>

#include "common/result.hpp"
#include "http/client_allow_list.hpp"
#include "http/router.hpp"

namespace quorvane::http {

// Listens on port (every interface) and serves with router until listening or
// accepting fails for good; returns only then, with the failure's text
// (e.g. "listen tcp :8000: bind: address already in use"). A port outside
// 0..65535 fails at once. Temporary accept failures are logged and retried.
// A connection from a peer that `clients` does not allow gets refuseClient's
// answer to its first request and is closed.
Status listenAndServe(std::int64_t port, const ClientAllowList& clients, const Router& router);

}  // namespace quorvane::http
