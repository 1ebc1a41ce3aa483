// A few threads for work that one request can split into independent jobs
// (a long listing's parts, the health view's parts and shards), so that they run concurrently
// instead of one after another on the connection's thread. The service
// starts the threads in run() with the other worker threads, 10 ms after
// serving began (startHelperThreads, handed to http::listenAndServe), so
// that the first reply does not wait for them; code that runs without the
// server (the tests) gets them on first use instead. Either way they are
// kept for the life of the process. Safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvane::users {

// Makes the helper threads unless they are running already; what came
// first, this or a runConcurrently, makes them, and every later call does
// nothing. Throws when a thread cannot be made.
void startHelperThreads();

// The most threads runConcurrently runs jobs on at the same moment, the
// caller's own included.
inline constexpr std::size_t maxConcurrentJobs = 4;

// Runs every job, on the calling thread and on up to maxConcurrentJobs - 1
// helper threads at the same time, each thread taking the next job none has
// taken yet (so the caller does them all when no helper gets to run), and
// resumes the caller on its own executor once all have finished; the
// caller's thread is never blocked waiting for a helper. Jobs must not
// depend on one another; each job (with what it holds) is destroyed before
// the caller resumes. When jobs throw, the first one's exception (in job
// order) is rethrown here after all have finished.
boost::asio::awaitable<void> runConcurrently(std::vector<std::function<void()>> jobs);

}  // namespace quorvane::users
