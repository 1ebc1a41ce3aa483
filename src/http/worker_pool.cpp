#include "http/worker_pool.hpp"

#include <algorithm>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "log/caught_exception.hpp"

namespace quorvane::http {

namespace asio = boost::asio;

WorkerPool::WorkerPool(unsigned threads) {
    const unsigned count = std::max(threads, 1u);
    contexts_.reserve(count);
    guards_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // The hint tells Asio that one thread runs the context, so finished
        // operations stay in that thread's own queue.
        contexts_.push_back(std::make_unique<asio::io_context>(1));
        guards_.push_back(asio::make_work_guard(*contexts_.back()));
        // The first socket on a context opens its reactor's descriptors. That
        // happens here, while descriptors are plentiful: at the first
        // connection it could fail for want of one, in the middle of the
        // accepting coroutine.
        asio::ip::tcp::socket opensTheReactor(*contexts_.back());
    }
}

asio::io_context& WorkerPool::next() {
    asio::io_context& context = *contexts_[nextIndex_];
    nextIndex_ = (nextIndex_ + 1) % contexts_.size();
    return context;
}

void WorkerPool::run() {
    // Connections catch their own failures; this is the last line of defence
    // so that one failing completion never takes the whole service down.
    const auto serve = [](asio::io_context& io) {
        for (;;) {
            try {
                io.run();
                return;
            } catch (...) {
                log::caughtException("http: exception in a worker thread, serving continues");
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(contexts_.size() - 1);
    for (std::size_t i = 1; i < contexts_.size(); ++i) threads.emplace_back(serve, std::ref(*contexts_[i]));
    serve(first());
    for (auto& thread : threads) thread.join();
}

void WorkerPool::stop() {
    for (auto& context : contexts_) context->stop();
}

}  // namespace quorvane::http
