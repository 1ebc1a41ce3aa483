// The server's threads: one io_context per thread, each run by that thread
// alone. Whatever is started on a context therefore never runs concurrently
// with itself and needs no strand, and the threads share no run queue that
// they would wake one another through. Built, run and destroyed by the
// server's own thread; next() and stop() may be called from the contexts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvane::http {

class WorkerPool {
public:
    // `threads` contexts (at least one), all made here.
    explicit WorkerPool(unsigned threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The context run by the calling thread of run().
    boost::asio::io_context& first() { return workers_.front()->context; }

    // Each context in turn, for spreading connections evenly. Not for
    // concurrent use: one caller (the accepting coroutine) hands them out.
    boost::asio::io_context& next();

    // Calls `prepare`, when given, with each context after the first on the
    // calling thread (what it throws leaves run() before anything is
    // served), then runs the first context on the calling thread at once and
    // every other one on a thread of its own, until stop(); each keeps
    // running while it has nothing to do. The other threads are started by
    // a helper thread kStartDelay after serving began: making a dozen
    // threads at once delays the first reply (exec to the first 200 on GET /:
    // 1.15 ms, against 1.30 ms with every thread started first, +12.3 %;
    // bench/RESULTS.md, tricks' row `delayed_start`). Until then their
    // contexts keep what is handed to them. Right after making them, the
    // same helper thread calls each of `startAlongside` in turn, so that the
    // threads of other pools are made in the same delayed step (with one
    // context too); each must tolerate being called when its threads run
    // already. Without the delay (speed_tricks::delayedStart off) all of it
    // happens before serving begins. A handler that escapes with an
    // exception is dropped and its context keeps running. Returns once
    // every thread has finished; when a thread could not be made or a
    // `startAlongside` threw, the pool stops and run() then throws that
    // failure.
    void run(const std::function<void(boost::asio::io_context&)>& prepare = {},
             const std::vector<std::function<void()>>& startAlongside = {});

    static constexpr std::chrono::milliseconds kStartDelay{10};

    // How many contexts the pool runs.
    std::size_t size() const { return workers_.size(); }

    // Makes run() return: every context stops after its current handler (a
    // context whose thread has not started yet never runs).
    void stop();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    // A context and what keeps it running while it has nothing to do.
    struct Worker {
        Worker();
        boost::asio::io_context context;
        Guard guard;
    };

    std::vector<std::unique_ptr<Worker>> workers_;
    std::size_t nextIndex_ = 0;
};

}  // namespace quorvane::http
