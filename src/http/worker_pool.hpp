// The server's threads: one io_context per thread, each run by that thread
// alone. Whatever is started on a context therefore never runs concurrently
// with itself and needs no strand, and the threads share no run queue that
// they would wake one another through. Built, run and destroyed by the
// server's own thread; next() and stop() may be called from the contexts.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvane::http {

class WorkerPool {
public:
    // threads contexts (at least one).
    explicit WorkerPool(unsigned threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t size() const { return contexts_.size(); }

    // The context run by the calling thread of run().
    boost::asio::io_context& first() { return *contexts_.front(); }

    // Each context in turn, for spreading connections evenly. Not for
    // concurrent use: one caller (the accepting coroutine) hands them out.
    boost::asio::io_context& next();

    // Runs every context on a thread of its own, the first on the calling
    // thread, until stop(); each keeps running while it has nothing to do.
    // A handler that escapes with an exception is dropped and its context
    // keeps running. Returns once every thread has finished.
    void run();

    // Makes run() return: every context stops after its current handler.
    void stop();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<Guard> guards_;
    std::size_t nextIndex_ = 0;
};

}  // namespace quorvane::http
