#include "http/worker_pool.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "log/caught_exception.hpp"
#include "speed_tricks.hpp"

namespace quorvane::http {

namespace asio = boost::asio;

namespace {

// Connections catch their own failures; this is the last line of defence so
// that one failing completion never takes the whole service down.
void serve(asio::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            log::caughtException("http: exception in a worker thread, serving continues");
        }
    }
}

}  // namespace

// The hint tells Asio that one thread runs the context, so finished
// operations stay in that thread's own queue.
WorkerPool::Worker::Worker() : context(1), guard(asio::make_work_guard(context)) {}

WorkerPool::WorkerPool(unsigned threads) : workers_(std::max(threads, 1u)) {
    for (auto& worker : workers_) worker = std::make_unique<Worker>();
}

asio::io_context& WorkerPool::next() {
    asio::io_context& context = workers_[nextIndex_]->context;
    nextIndex_ = (nextIndex_ + 1) % workers_.size();
    return context;
}

void WorkerPool::run(const std::function<void(asio::io_context&)>& prepare,
                     const std::vector<std::function<void()>>& startAlongside) {
    if (prepare) {
        for (std::size_t i = 1; i < workers_.size(); ++i) prepare(workers_[i]->context);
    }
    // Written by the timer's handler on this thread or by the helper, and
    // read here once the helper has been joined.
    std::thread helper;
    std::vector<std::thread> threads;
    std::exception_ptr startFailure;
    const auto startOthers = [&] {
        try {
            threads.reserve(workers_.size() - 1);
            for (std::size_t i = 1; i < workers_.size(); ++i)
                threads.emplace_back(serve, std::ref(workers_[i]->context));
            for (const auto& start : startAlongside) start();
        } catch (...) {
            startFailure = std::current_exception();
            stop();
        }
    };
    asio::steady_timer later(first(), kStartDelay);
    if (!speed_tricks::delayedStart) {
        startOthers();
    } else if (workers_.size() > 1 || !startAlongside.empty()) {
        later.async_wait([&](const boost::system::error_code& error) {
            if (error) return;
            try {
                helper = std::thread(startOthers);
            } catch (...) {
                startFailure = std::current_exception();
                stop();
            }
        });
    }
    serve(first());
    if (helper.joinable()) helper.join();
    for (auto& thread : threads) thread.join();
    if (startFailure) std::rethrow_exception(startFailure);
}

void WorkerPool::stop() {
    for (auto& worker : workers_) worker->context.stop();
}

}  // namespace quorvane::http
