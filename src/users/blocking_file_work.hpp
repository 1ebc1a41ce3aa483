// File work that may hold its thread for a while (copying the password file,
// flushing it to disk, renaming it): run on a thread of its own instead of a
// thread that serves connections, so a slow disk delays only the change that
// waits for it. Safe to call from any coroutine; the work items run one at a
// time, in the order they arrive.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::users {

// The one thread file work runs on, started when first needed.
boost::asio::thread_pool& blockingFileWorker();

// Runs `work` on blockingFileWorker() and resumes the calling coroutine on
// its own executor with what `work` returned (or rethrows what it threw).
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> runBlockingFileWork(Work work) {
    using Value = std::invoke_result_t<Work&>;
    // Wrapped, since co_spawn wants a value it can make empty.
    std::optional<Value> done = co_await boost::asio::co_spawn(
        blockingFileWorker(),
        [&work]() -> boost::asio::awaitable<std::optional<Value>> { co_return work(); },
        boost::asio::use_awaitable);
    co_return std::move(*done);
}

}  // namespace quorvane::users
