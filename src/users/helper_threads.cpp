#include "users/helper_threads.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::users {

namespace {

constexpr std::size_t helperCount = maxConcurrentJobs - 1;

// Made on the first call, from startHelperThreads or runConcurrently;
// joined when the process ends.
boost::asio::thread_pool& helpers() {
    static boost::asio::thread_pool pool(helperCount);
    return pool;
}

// What the threads of one call share. Each thread takes the next job no
// thread has taken yet until none is left, so a helper that is slow to start
// leaves its jobs to the others; the thread that finishes the last job
// resumes the caller.
template <class Handler>
struct Run {
    using Guard = boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>>;

    Run(std::vector<std::function<void()>> jobs, std::shared_ptr<std::vector<std::exception_ptr>> failures,
        Handler handler)
        : jobs(std::move(jobs)),
          failures(std::move(failures)),
          left(this->jobs.size()),
          guard(boost::asio::get_associated_executor(handler)),
          handler(std::move(handler)) {}

    void performAll() {
        for (std::size_t k = next.fetch_add(1, std::memory_order_relaxed); k < jobs.size();
             k = next.fetch_add(1, std::memory_order_relaxed))
            perform(k);
    }

    void perform(std::size_t k) {
        try {
            jobs[k]();
        } catch (...) {
            (*failures)[k] = std::current_exception();
        }
        // What the job holds goes before the caller resumes, not whenever
        // the last helper lets go of this run.
        jobs[k] = nullptr;
        // The counter orders every job's writes before the resumption.
        if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Resumed on its own executor, never inside a helper's call.
            boost::asio::post(guard.get_executor(), std::move(handler));
            guard.reset();
        }
    }

    std::vector<std::function<void()>> jobs;
    std::shared_ptr<std::vector<std::exception_ptr>> failures;  // one slot per job
    std::atomic<std::size_t> next{0};                          // the first job not taken yet
    std::atomic<std::size_t> left;                             // jobs not finished yet
    Guard guard;
    Handler handler;
};

}  // namespace

void startHelperThreads() { helpers(); }

boost::asio::awaitable<void> runConcurrently(std::vector<std::function<void()>> jobs) {
    if (jobs.empty()) co_return;
    // Read only after the resumption, which the last job to finish posts.
    auto failures = std::make_shared<std::vector<std::exception_ptr>>(jobs.size());
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [&jobs, &failures](auto handler) {
            auto run = std::make_shared<Run<decltype(handler)>>(std::move(jobs), failures, std::move(handler));
            const std::size_t helping = std::min(helperCount, run->jobs.size() - 1);
            for (std::size_t h = 0; h < helping; ++h) boost::asio::post(helpers(), [run] { run->performAll(); });
            run->performAll();
        },
        boost::asio::use_awaitable);
    for (const std::exception_ptr& failure : *failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvane::users
