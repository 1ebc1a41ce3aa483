// The server's threads: one io_context per thread, each run by that thread
// alone. Whatever is started on a context therefore never runs concurrently
// with itself and needs no strand, and the threads share no run queue that
// they would wake one another through. Built, run and destroyed by the
// server's own thread; next(), grow() and stop() may be called from the
// contexts (grow() only from the first).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvane::http {

class WorkerPool {
public:
    // threads contexts (at least one), all made here, while descriptors are
    // plentiful: each holds a few of its own, and making one later, when a
    // busy service may have none left, would fail. Their threads start in
    // run().
    explicit WorkerPool(unsigned threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The context run by the calling thread of run().
    boost::asio::io_context& first() { return workers_.front()->context; }

    // Each context whose thread has started so far in turn, for spreading
    // connections evenly (once run() has started them all, strictly in
    // turn). Not for concurrent
    // use: one caller (the accepting coroutine) hands them out.
    boost::asio::io_context& next();

    // Runs the first context on the calling thread at once, and every other
    // context on a thread of its own, started meanwhile by a helper thread,
    // until stop(); each keeps running while it has nothing to do.
    // The helper starts once grow() is called or kGrowDelay after run()
    // began, whichever comes first: making a dozen threads takes longer
    // than the first request, and done at the same time it delays that
    // request's reply. A handler that escapes with an exception is dropped
    // and its context keeps running. Returns once every thread has finished;
    // when a thread could not be made, the pool stops and run() then throws
    // that failure. `prepare`, when given, is called at once on the calling
    // thread with each context after the first, before any thread starts;
    // what it throws leaves run() before anything is served.
    void run(const std::function<void(boost::asio::io_context&)>& prepare = {});

    // How many contexts the pool runs.
    std::size_t size() const { return workers_.size(); }

    // Starts the other contexts' threads now unless that has begun already.
    // Only from the first context (its thread runs every caller of grow()).
    void grow();

    // How long after run() began the other threads start at the latest.
    static constexpr std::chrono::milliseconds kGrowDelay{10};

    // Makes run() return: every context stops after its current handler, and
    // no thread is started any more.
    void stop();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    // A context and what keeps it running while it has nothing to do.
    struct Worker {
        Worker();
        boost::asio::io_context context;
        Guard guard;
    };

    // Starts a thread for each of workers_[1..]; the threads go to
    // `threads`. Runs on the helper thread of grow().
    void startOthers(std::vector<std::thread>& threads);

    // One worker per context, all made by the constructor; the contexts
    // [0, made_) have their thread started (made_ only grows).
    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<std::size_t> made_{1};
    // The helper of grow() (started and joined by the first context's
    // thread), and the threads and failure it leaves for run() to join and
    // rethrow once it has been joined.
    std::thread helper_;
    std::vector<std::thread> threads_;
    std::exception_ptr startFailure_;
    std::atomic<bool> stopped_{false};
    std::size_t nextIndex_ = 0;
};

}  // namespace quorvane::http
