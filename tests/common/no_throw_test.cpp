#include "common/no_throw.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace quorvane {
namespace {

namespace asio = boost::asio;

// The outcome of one awaited timer wait: its error code, and whether
// anything was thrown out of the coroutine.
struct Outcome {
    std::optional<boost::system::error_code> error;
    bool threw = false;
};

// Waits on a timer that expires after `wait`, cancelled at once when
// `cancel` is set.
Outcome awaitTimer(std::chrono::steady_clock::duration wait, bool cancel) {
    asio::io_context io;
    asio::steady_timer timer(io, wait);
    Outcome outcome;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto [error] = co_await timer.async_wait(kNoThrow);
            outcome.error = error;
        },
        [&](std::exception_ptr thrown) { outcome.threw = thrown != nullptr; });
    if (cancel) asio::post(io, [&] { timer.cancel(); });
    io.run();
    return outcome;
}

TEST(NoThrowAwait, GivesTheErrorAsAValue) {
    struct Case {
        const char* name;
        std::chrono::steady_clock::duration wait;
        bool cancel;
        boost::system::error_code expected;
    };
    const Case cases[] = {
        {"expired", std::chrono::milliseconds(1), false, {}},
        // An hour that never passes: the cancel ends the wait, and no
        // exception leaves the coroutine.
        {"cancelled", std::chrono::hours(1), true, asio::error::operation_aborted},
    };
    for (const Case& c : cases) {
        const Outcome outcome = awaitTimer(c.wait, c.cancel);
        EXPECT_FALSE(outcome.threw) << c.name;
        ASSERT_TRUE(outcome.error.has_value()) << c.name;
        EXPECT_EQ(*outcome.error, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quorvane
