#include "http/server.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/no_throw.hpp"
#include "http/accept_backoff.hpp"
#include "http/connection.hpp"
#include "http/refused_connection.hpp"
#include "http/worker_pool.hpp"
#include "log/log.hpp"
#include "platform/network.hpp"
#include "platform/signals.hpp"
#include "platform/system.hpp"

namespace quorvane::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The first permanent accept failure of any accepting coroutine, and
// whether the service is stopping (then a listener's failure is its closing).
class AcceptOutcome {
public:
    void fail(Status status) {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(status);
    }
    // Read once every context has stopped.
    Status result() const { return failure_.value_or(failure("http: server stopped")); }

    std::atomic<bool> stopping{false};

private:
    std::mutex mutex_;
    std::optional<Status> failure_;
};

// A listener and the context whose thread alone may touch it.
struct Accepting {
    asio::io_context* context;
    platform::Listener* listener;
};

// Closes every listener on its own thread, so that new connections are
// refused from then on, and calls `onStop` once the last one is closed.
// The connections already taken are served on.
void stopAccepting(const std::vector<Accepting>& accepting, AcceptOutcome& outcome, const StopHandler& onStop,
                   std::string_view name) {
    outcome.stopping = true;
    auto left = std::make_shared<std::atomic<std::size_t>>(accepting.size());
    for (const Accepting& each : accepting) {
        asio::post(*each.context, [listener = each.listener, left, &onStop, name = std::string(name)] {
            boost::system::error_code ignored;
            listener->acceptor.close(ignored);
            if (left->fetch_sub(1) == 1) onStop(name);
        });
    }
}

// Where what the allow list refuses goes: the refused answer while a place
// is free, else a close at once, so that refused peers can hold no more than
// their places however many connections they open.
void serveRefused(tcp::socket socket, RefusedPlaces& refused, asio::io_context& target) {
    if (!refused.take()) return;  // the socket closes here
    asio::co_spawn(target, refuseConnection(std::move(socket), refused), asio::detached);
}

// Accepts until a permanent failure, which it stores in `outcome` before
// stopping the pool. With `home`, every connection it takes lives on that
// context; without, connections go to the pool's contexts in turn. Each
// connection lives on one context, and so on one thread, from accept to
// close. Temporary failures are retried after growing pauses. The first
// context's coroutine (`first`) also logs them (a failure such as running
// out of descriptors meets every accepting coroutine at once and is logged
// once).
asio::awaitable<void> acceptLoop(platform::Listener& listener, const address::ClientAllowList& clients, RefusedPlaces& refused,
                                 const Router& router, WorkerPool& pool, AcceptOutcome& outcome, asio::io_context* home, bool first) {
    AcceptBackoff backoff;
    for (;;) {
        asio::io_context& target = home ? *home : pool.next();
        Result<tcp::socket> accepted = co_await platform::acceptConnection(listener, target.get_executor());
        if (accepted) {
            backoff.reset();
            if (clients.allowsPeerOf(*accepted)) {
                asio::co_spawn(target, serveConnection(std::move(*accepted), router), asio::detached);
            } else {
                serveRefused(std::move(*accepted), refused, target);
            }
            continue;
        }
        if (outcome.stopping) co_return;  // the listener was closed
        const std::string text = "accept tcp " + listener.address + ": " + accepted.error();
        if (accepted.kind() != ErrorKind::temporary) {
            outcome.fail(failure(text));
            pool.stop();
            co_return;
        }
        const auto delay = backoff.afterFailure();
        if (first) log::line("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(kNoThrow);
    }
}

}  // namespace

Status listenAndServe(std::int64_t port, const address::ClientAllowList& clients, const Router& router,
                      const StopHandler& onStop, const std::vector<std::function<void()>>& startAlongside) {
    if (port < 0 || port > 65535) return failure("listen tcp: address " + std::to_string(port) + ": invalid port");
    // Made before the pool, so it outlives every connection that holds a place.
    RefusedPlaces refused(RefusedPlaces::limitFor(platform::openFilesLimit()));
    // One thread per processor the service may use, like one worker process
    // per core in other servers.
    WorkerPool pool(platform::usableProcessors());
    auto listener = platform::openListener(pool.first(), static_cast<std::uint16_t>(port));
    if (!listener) return failure(listener);

    // Where the platform allows it, every context accepts from the one
    // listening socket and serves what it took, as the worker processes of
    // other servers do: a connection goes to a thread that is free to take
    // it, so busy threads keep their connections and idle ones sleep,
    // instead of every thread being woken for an equal share of the
    // requests. The price: a new connection wakes every context that is
    // waiting for one, and all but one find nothing. Otherwise the first
    // context accepts and hands the connections out in turn.
    const bool everyContextAccepts = platform::kListenersShareable && pool.size() > 1;
    AcceptOutcome outcome;
    std::deque<platform::Listener> copies;  // filled by run() before it serves, used until it returns
    std::vector<Accepting> accepting{{&pool.first(), &*listener}};
    asio::co_spawn(pool.first(),
                   acceptLoop(*listener, clients, refused, router, pool, outcome, everyContextAccepts ? &pool.first() : nullptr,
                              true),
                   asio::detached);
    std::optional<platform::StopRequests> stopRequests;
    if (onStop) {
        stopRequests.emplace(pool.first(), [&](std::string_view name) {
            stopAccepting(accepting, outcome, onStop, name);
        });
    }
    pool.run([&](asio::io_context& context) {
        if (!everyContextAccepts) return;
        // Without a copy this context serves nothing; the others still accept.
        auto copy = platform::shareListener(*listener, context);
        if (!copy) return;
        copies.push_back(std::move(*copy));
        accepting.push_back({&context, &copies.back()});
        asio::co_spawn(context, acceptLoop(copies.back(), clients, refused, router, pool, outcome, &context, false),
                       asio::detached);
    }, startAlongside);
    return outcome.result();
}

}  // namespace quorvane::http
