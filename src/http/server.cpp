#include "http/server.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/accept_backoff.hpp"
#include "http/connection.hpp"
#include "log/caught_exception.hpp"
#include "log/log.hpp"
#include "platform/listener.hpp"

namespace quorvane::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Accepts until a permanent failure, which it stores in `outcome` before
// stopping the io_context. Each connection gets its own strand.
asio::awaitable<void> acceptLoop(platform::Listener& listener, const Router& router, asio::io_context& io,
                                 std::optional<Status>& outcome) {
    AcceptBackoff backoff;
    for (;;) {
        auto strand = asio::make_strand(io);
        platform::Accepted accepted = co_await platform::acceptConnection(listener, strand);
        if (accepted.socket) {
            backoff.reset();
            asio::co_spawn(strand, serveConnection(std::move(*accepted.socket), router), asio::detached);
            continue;
        }
        const std::string text = "accept tcp " + listener.address + ": " + accepted.failure;
        if (!accepted.temporary) {
            outcome = failure(text);
            io.stop();
            co_return;
        }
        const auto delay = backoff.afterFailure();
        log::line("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
        asio::steady_timer timer(io, delay);
        co_await timer.async_wait(kNoThrow);
    }
}

unsigned workerThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores == 0 ? 2u : cores, 2u, 4u);
}

}  // namespace

Status listenAndServe(std::int64_t port, const Router& router) {
    if (port < 0 || port > 65535) return failure("listen tcp: address " + std::to_string(port) + ": invalid port");
    const unsigned threads = workerThreads();
    asio::io_context io(static_cast<int>(threads));
    auto listener = platform::openListener(io, static_cast<std::uint16_t>(port));
    if (!listener) return failure(listener);

    std::optional<Status> outcome;
    asio::co_spawn(io, acceptLoop(*listener, router, io, outcome), asio::detached);

    // Connections catch their own failures; this is the last line of defence
    // so that one failing completion never takes the whole service down.
    auto run = [&io] {
        for (;;) {
            try {
                io.run();
                return;
            } catch (...) {
                log::caughtException("http: exception in a worker thread, serving continues");
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(run);
    run();
    for (auto& worker : workers) worker.join();
    return outcome.value_or(failure("http: server stopped"));
}

}  // namespace quorvane::http
