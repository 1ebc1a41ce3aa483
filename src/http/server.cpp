#include "http/server.hpp"

#include <unistd.h>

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
#include "http/socket_options_posix.hpp"
#include "log/caught_exception.hpp"
#include "log/log.hpp"

namespace quorvane::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Accepts until a permanent failure, which it stores in `outcome` before
// stopping the io_context. Each connection gets its own strand.
asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, const ListeningSocket& listener, const Router& router,
                                 asio::io_context& io, std::optional<Status>& outcome) {
    AcceptBackoff backoff;
    const tcp protocol = listener.ipv6 ? tcp::v6() : tcp::v4();
    const auto stopWith = [&](std::string text) {
        outcome = failure(std::move(text));
        io.stop();
    };
    for (;;) {
        const Accepted accepted = acceptConnection(listener.fd);
        if (accepted.fd >= 0) {
            backoff.reset();
            tuneAcceptedSocket(accepted.fd);
            auto strand = asio::make_strand(io);
            boost::system::error_code ec;
            tcp::socket socket(strand);
            socket.assign(protocol, accepted.fd, ec);
            if (ec) {
                ::close(accepted.fd);
                continue;
            }
            asio::co_spawn(strand, serveConnection(std::move(socket), router), asio::detached);
            continue;
        }
        if (accepted.error == EAGAIN) {
            auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kNoThrow);
            if (ec && ec != asio::error::interrupted) {
                stopWith("accept tcp " + listener.address + ": " + ec.message());
                co_return;
            }
            continue;
        }
        const std::string text = "accept tcp " + listener.address + ": accept4: " + errnoText(accepted.error);
        if (!isTemporaryAcceptError(accepted.error)) {
            stopWith(text);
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
    auto listener = openListeningSocket(static_cast<std::uint16_t>(port));
    if (!listener) return Failure{listener.error()};

    const unsigned threads = workerThreads();
    asio::io_context io(static_cast<int>(threads));
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.assign(listener->ipv6 ? tcp::v6() : tcp::v4(), listener->fd, ec);
    if (ec) {
        ::close(listener->fd);
        return failure("listen tcp :" + std::to_string(port) + ": " + ec.message());
    }

    std::optional<Status> outcome;
    asio::co_spawn(io, acceptLoop(acceptor, *listener, router, io, outcome), asio::detached);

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
