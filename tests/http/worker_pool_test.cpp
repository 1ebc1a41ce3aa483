// WorkerPool::run's calls of the start calls handed to it: each once, with
// one context too, and a failing one ends run() with its failure.
#include "http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace quorvane::http {
namespace {

class WorkerPoolStarts : public ::testing::TestWithParam<unsigned> {};

TEST_P(WorkerPoolStarts, CallsEachStartOnceWithTheOtherThreads) {
    WorkerPool pool(GetParam());
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    // The last start ends the run, so run() returns only if both were called.
    pool.run({}, {[&] { ++first; }, [&] {
                      ++second;
                      pool.stop();
                  }});
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1);
}

TEST_P(WorkerPoolStarts, AFailingStartStopsThePoolAndLeavesRunWithItsFailure) {
    WorkerPool pool(GetParam());
    std::atomic<int> after{0};
    EXPECT_THROW(pool.run({}, {[] { throw std::runtime_error("no thread"); }, [&] { ++after; }}), std::runtime_error);
    EXPECT_EQ(after.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Contexts, WorkerPoolStarts, ::testing::Values(1u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "Contexts";
                         });

}  // namespace
}  // namespace quorvane::http
