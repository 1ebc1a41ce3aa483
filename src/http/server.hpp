// The HTTP/1.x server: listens on every local IPv4 and IPv6 interface, runs
// one coroutine per connection on a small thread pool, and hands each parsed
// request to one root handler. It owns framing, limits, keep-alive, path
// normalisation and its own replies to requests it cannot parse; it knows
// nothing of what the handlers serve.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "address/client_allow_list.hpp"
#include "common/result.hpp"
#include "http/router.hpp"

namespace quorvane::http {

// What the server calls when the process is asked to stop (platform/signals.hpp),
// with the request's name ("SIGTERM"), once it has stopped accepting
// connections; those it has are served on. Called once, on a server thread;
// it decides when the process ends.
using StopHandler = std::function<void(std::string_view name)>;

// Listens on port (every interface) and serves with router until listening or
// accepting fails for good; returns only then, with the failure's text
// (e.g. "listen tcp :8000: bind: address already in use"). A port outside
// 0..65535 fails at once. Temporary accept failures are logged and retried.
// A connection from a peer that `clients` does not allow is answered by
// refuseConnection, within its bounds, while fewer than
// RefusedPlaces::limitFor(the descriptor limit) such connections are open,
// and is otherwise closed at once (http/refused_connection.hpp).
// With `onStop`, a request to stop closes the listeners and calls it; a
// second request ends the process at once. Without, such requests end the
// process as they would any program.
// `startAlongside` is called once, on a server thread, when the server's
// other threads are made (WorkerPool::run): for the threads of pools that
// the handlers use, which then start in the same delayed step; what one of
// them throws stops the server and leaves this call, as a failure to make
// the server's own threads does.
Status listenAndServe(std::int64_t port, const address::ClientAllowList& clients, const Router& router,
                      const StopHandler& onStop = {}, const std::vector<std::function<void()>>& startAlongside = {});

}  // namespace quorvane::http
