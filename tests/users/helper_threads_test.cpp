/*
 * Checks runConcurrently, which a coroutine awaits while a list of jobs runs on several threads.
 * Each test shares counters or flags with its jobs, drives an io_context on the test's own thread
 * and judges the outcome once run() has returned. Together they cover single execution, real
 * overlap, a context that stays responsive during the wait, and the reporting of exceptions.
 */
#include "users/helper_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::users {
namespace {

namespace asio = boost::asio;

// Waits (yielding) until `done` holds; false if it still does not after a
// long while, so that a fault fails the test instead of hanging it.
template <class Done>
bool waitUntil(Done done) {
    // A monotonic clock, so that setting the system time cannot shorten or stretch the limit.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

// Runs `body` as a coroutine on `context` until everything on it is done.
void runOn(asio::io_context& context, std::function<asio::awaitable<void>()> body) {
    // detached discards an exception that leaves the body, so a test that expects one has to catch
    // it inside the coroutine, as the last test does.
    asio::co_spawn(context, std::move(body), asio::detached);
    context.run();
}

TEST(HelperThreads, RunEveryJobOnceAndResumeTheCallerOnItsOwnThread) {
    // The largest count is four full rounds of maxConcurrentJobs plus one, so jobs have to queue
    // for a thread.
    for (std::size_t count : {std::size_t{1}, std::size_t{3}, 4 * maxConcurrentJobs + 1}) {
        asio::io_context context;
        // Sized up front because atomics cannot be moved when a vector grows.
        std::vector<std::atomic<int>> runs(count);
        std::vector<std::function<void()>> jobs;
        for (std::size_t k = 0; k < count; ++k) jobs.emplace_back([&runs, k] { ++runs[k]; });
        // Starts as the id of no thread, so a coroutine that never resumes fails the comparison
        // below.
        std::thread::id resumedOn;
        runOn(context, [&]() -> asio::awaitable<void> {
            co_await runConcurrently(std::move(jobs));
            resumedOn = std::this_thread::get_id();
        });
        for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(runs[k], 1) << "job " << k << " of " << count;
        EXPECT_EQ(resumedOn, std::this_thread::get_id());
    }
}

TEST(HelperThreads, RunJobsAtTheSameTime) {
    asio::io_context context;
    std::atomic<std::size_t> running{0};
    std::atomic<bool> allMet{true};
    std::vector<std::function<void()>> jobs;
    // Each job waits until every thread runConcurrently may use has a job at the same time.
    for (std::size_t k = 0; k < maxConcurrentJobs; ++k) {
        jobs.emplace_back([&] {
            // Never counted down: a job that looks late must still see the full number, even when
            // others have already left. Run one after another, the first job would time out and
            // clear allMet.
            ++running;
            if (!waitUntil([&] { return running == maxConcurrentJobs; })) allMet = false;
        });
    }
    runOn(context, [&]() -> asio::awaitable<void> { co_await runConcurrently(std::move(jobs)); });
    EXPECT_TRUE(allMet);
}

TEST(HelperThreads, CallersContextKeepsServingWhileAHelperFinishes) {
    asio::io_context context;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> helperStarted{false};
    std::atomic<bool> released{false};
    std::atomic<bool> finished{false};
    bool servedMeanwhile = false;
    std::vector<std::function<void()>> jobs;
    for (int k = 0; k < 2; ++k) {
        jobs.emplace_back([&] {
            // Without this wait the caller's thread could finish its job and take the other as
            // well, leaving no helper at work to observe.
            if (std::this_thread::get_id() == caller) {
                // The caller's job ends once a helper holds the other one.
                EXPECT_TRUE(waitUntil([&] { return helperStarted.load(); }));
            } else {
                helperStarted = true;
                EXPECT_TRUE(waitUntil([&] { return released.load(); }));
            }
        });
    }
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            co_await runConcurrently(std::move(jobs));
            finished = true;
        },
        asio::detached);
    // Runs on the caller's context while the helper's job is still waiting.
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(context);
            // Awaiting a timer hands the thread back to the context between looks; a busy loop
            // here would hold up the other coroutine.
            while (!helperStarted) {
                timer.expires_after(std::chrono::milliseconds(1));
                co_await timer.async_wait(asio::use_awaitable);
            }
            // Read before the release: the helper's job cannot end until released is set, so
            // finished is still false if this runs during the wait. Had runConcurrently blocked
            // the context, the helper would time out first and finished would already be true.
            servedMeanwhile = !finished;
            released = true;
        },
        asio::detached);
    context.run();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(servedMeanwhile);
}

TEST(HelperThreads, FirstExceptionInJobOrderIsRethrownAfterEveryJobFinished) {
    asio::io_context context;
    std::atomic<int> done{0};
    std::vector<std::function<void()>> jobs;
    jobs.emplace_back([&] { ++done; });
    jobs.emplace_back([&] {
        // Gives the third job time to throw first, so reporting by time of arrival would yield
        // "third" instead of "second".
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++done;
        throw std::runtime_error("second");
    });
    jobs.emplace_back([&] {
        ++done;
        throw std::runtime_error("third");
    });
    std::string caught;
    int doneAtCatch = 0;
    runOn(context, [&]() -> asio::awaitable<void> {
        try {
            co_await runConcurrently(std::move(jobs));
        } catch (const std::runtime_error& e) {
            caught = e.what();
            // Taken inside the handler, since a count read after run() could include jobs that
            // ended only after the rethrow.
            doneAtCatch = done;
        }
    });
    EXPECT_EQ(caught, "second");
    EXPECT_EQ(doneAtCatch, 3);
}

}  // namespace
}  // namespace quorvane::users
