#include "http/server.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/accept_backoff.hpp"
#include "http/connection.hpp"
#include "http/worker_pool.hpp"
#include "log/log.hpp"
#include "platform/listener.hpp"
#include "platform/processors.hpp"

namespace quorvane::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Accepts until a permanent failure, which it stores in `outcome` before
// stopping the pool. Connections go to the pool's contexts in turn; each
// lives on its context, and so on one thread, from accept to close.
asio::awaitable<void> acceptLoop(platform::Listener& listener, const Router& router, WorkerPool& pool,
                                 std::optional<Status>& outcome) {
    AcceptBackoff backoff;
    bool firstConnection = true;
    for (;;) {
        asio::io_context& home = pool.next();
        platform::Accepted accepted = co_await platform::acceptConnection(listener, home.get_executor());
        if (accepted.socket) {
            backoff.reset();
            // More than one client: the other contexts are wanted now, not
            // only after the pool's delay.
            if (!firstConnection) pool.grow();
            firstConnection = false;
            asio::co_spawn(home, serveConnection(std::move(*accepted.socket), router), asio::detached);
            continue;
        }
        const std::string text = "accept tcp " + listener.address + ": " + accepted.failure;
        if (!accepted.temporary) {
            outcome = failure(text);
            pool.stop();
            co_return;
        }
        const auto delay = backoff.afterFailure();
        log::line("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
        asio::steady_timer timer(pool.first(), delay);
        co_await timer.async_wait(kNoThrow);
    }
}

}  // namespace

Status listenAndServe(std::int64_t port, const Router& router) {
    if (port < 0 || port > 65535) return failure("listen tcp: address " + std::to_string(port) + ": invalid port");
    // One thread per processor the service may use, like one worker process
    // per core in other servers.
    WorkerPool pool(platform::usableProcessors());
    auto listener = platform::openListener(pool.first(), static_cast<std::uint16_t>(port));
    if (!listener) return failure(listener);

    std::optional<Status> outcome;
    asio::co_spawn(pool.first(), acceptLoop(*listener, router, pool, outcome), asio::detached);
    pool.run();
    return outcome.value_or(failure("http: server stopped"));
}

}  // namespace quorvane::http
