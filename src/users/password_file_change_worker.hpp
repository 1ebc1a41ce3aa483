// Part of the password-file change (password_file_change.hpp).
// File work that may hold its thread for a while (copying the password file,
// flushing it to disk, renaming it): run on a thread of its own instead of a
// thread that serves connections, so a slow disk delays only the change that
// waits for it (flushing a 14 MB file held a serving thread for 13 ms). The
// price is two thread hand-overs a trip, which an add notices, so a change
// makes one trip for all its work (changePasswordFile; bench/RESULTS.md,
// tricks' row `one_trip_change`) and its steps run inline there. Safe to call from any coroutine; the work items run one at a
// time, in the order they arrive. The service starts the thread in run()
// with the other worker threads, 10 ms after serving began (startFileWorker,
// handed to http::listenAndServe), so that the first change does not wait
// for it and the first reply not for its making; code that runs without the
// server (the tests) gets it on first use instead.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::users {

// The one thread file work runs on, made by the first call of this or of
// startFileWorker.
boost::asio::thread_pool& blockingFileWorker();

// Makes the file worker's thread unless it is running already; every later
// call does nothing. Throws when the thread cannot be made.
void startFileWorker();

// Runs `work` on blockingFileWorker() and resumes the calling coroutine on
// its own executor with what `work` returned (or rethrows what it threw). A
// coroutine that already runs on the file worker runs `work` at once, with
// no hand-over.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> runBlockingFileWork(Work work) {
    using Value = std::invoke_result_t<Work&>;
    if (blockingFileWorker().get_executor().running_in_this_thread()) co_return work();
    // Wrapped, since co_spawn wants a value it can make empty.
    std::optional<Value> done = co_await boost::asio::co_spawn(
        blockingFileWorker(),
        [&work]() -> boost::asio::awaitable<std::optional<Value>> { co_return work(); },
        boost::asio::use_awaitable);
    co_return std::move(*done);
}

}  // namespace quorvane::users
