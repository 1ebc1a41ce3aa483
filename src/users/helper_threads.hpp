// A few threads for work that one request can split into independent jobs
// (a long listing's parts), so that they run concurrently instead of one
// after another on the connection's thread. The threads are made on first
// use and kept for the life of the process. Safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvane::users {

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
