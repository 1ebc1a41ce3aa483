#include "http/worker_pool.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "log/caught_exception.hpp"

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
WorkerPool::Worker::Worker() : context(1), guard(asio::make_work_guard(context)) {
    // The first socket on a context opens its reactor's descriptors. That
    // happens here, while descriptors are plentiful: at the first connection
    // it could fail for want of one, in the middle of the accepting coroutine.
    asio::ip::tcp::socket opensTheReactor(context);
}

WorkerPool::WorkerPool(unsigned threads) : workers_(std::max(threads, 1u)) {
    for (auto& worker : workers_) worker = std::make_unique<Worker>();
}

asio::io_context& WorkerPool::next() {
    // Contexts from made_ on have no thread yet: the turn goes back to the first.
    if (nextIndex_ >= made_.load(std::memory_order_acquire)) nextIndex_ = 0;
    asio::io_context& context = workers_[nextIndex_]->context;
    nextIndex_ = (nextIndex_ + 1) % workers_.size();
    return context;
}

void WorkerPool::startOthers(std::vector<std::thread>& threads) {
    threads.reserve(workers_.size() - 1);
    for (std::size_t i = 1; i < workers_.size() && !stopped_.load(); ++i) {
        made_.store(i + 1);
        // stop() stops the contexts it sees started; one started while it ran is
        // stopped here. (Both atomics are sequentially consistent, so at least
        // one of the two sees the other's store.)
        if (stopped_.load()) workers_[i]->context.stop();
        threads.emplace_back(serve, std::ref(workers_[i]->context));
    }
}

void WorkerPool::grow() {
    if (helper_.joinable() || workers_.size() == 1 || stopped_.load()) return;
    try {
        helper_ = std::thread([this] {
            try {
                startOthers(threads_);
            } catch (...) {
                startFailure_ = std::current_exception();
                stop();
            }
        });
    } catch (...) {
        startFailure_ = std::current_exception();
        stop();
    }
}

void WorkerPool::run(const std::function<void(asio::io_context&)>& prepare) {
    if (prepare) {
        for (std::size_t i = 1; i < workers_.size(); ++i) prepare(workers_[i]->context);
    }
    // The first context serves at once on this thread; the others follow
    // on grow() or after kGrowDelay.
    asio::steady_timer later(first(), kGrowDelay);
    later.async_wait([this](const boost::system::error_code& error) {
        if (!error) grow();
    });
    serve(first());
    if (helper_.joinable()) helper_.join();
    for (auto& thread : threads_) thread.join();
    if (startFailure_) std::rethrow_exception(startFailure_);
}

void WorkerPool::stop() {
    stopped_.store(true);
    const std::size_t made = made_.load();
    for (std::size_t i = 0; i < made; ++i) workers_[i]->context.stop();
}

}  // namespace quorvane::http
