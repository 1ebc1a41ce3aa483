// The password-file lock: strict arrival order, shared holds for listings and
// exclusive ones for changes, waiting without blocking a thread, hand-over on
// the waiter's own executor, release on every path.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "lock_probe.hpp"
#include "users/password_file_lock.hpp"

namespace quorvane::users {
namespace {

namespace asio = boost::asio;
using Guard = PasswordFileLock::Guard;

// Takes `lock` on a private io_context, for tests that hold it from the
// test's own thread.
Guard takeFromOutside(PasswordFileLock& lock) {
    asio::io_context io;
    auto taken = asio::co_spawn(io, lock.acquire(), asio::use_future);
    io.run();
    return taken.get();
}

// Runs what is ready on `io` now: a coroutine spawned there has then either
// taken the lock or queued for it.
void settle(asio::io_context& io) {
    io.restart();
    io.poll();
}

// Waits until everything posted to `strand` so far has run: a coroutine
// spawned there before has then taken the lock or queued for it.
template <class Strand>
void settle(const Strand& strand) {
    asio::post(strand, asio::use_future).get();
}

// Runs `io` in small steps until `done` holds; the lock's work keeps it busy
// only while something is posted, so poll rather than run. A state that never
// comes (a broken lock) fails the test after a generous while instead of
// hanging it.
template <class Predicate>
void pollUntil(asio::io_context& io, Predicate done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "the awaited state never came";
            throw std::runtime_error("the awaited state never came");
        }
        io.restart();
        io.poll();
        std::this_thread::yield();
    }
}

TEST(PasswordFileLock, FreeLockIsTakenAtOnceAndReleasedWithTheGuard) {
    PasswordFileLock lock;
    EXPECT_TRUE(lockIsFree(lock));
    {
        Guard guard = takeFromOutside(lock);
        EXPECT_TRUE(guard.holds());
        EXPECT_FALSE(lockIsFree(lock));
    }
    EXPECT_TRUE(lockIsFree(lock));
}

TEST(PasswordFileLock, MovingTransfersTheHoldAndResetReleasesEarly) {
    PasswordFileLock first, second;
    Guard a = takeFromOutside(first);
    Guard b = takeFromOutside(second);

    Guard moved(std::move(a));
    EXPECT_FALSE(a.holds());
    EXPECT_FALSE(lockIsFree(first)) << "a moved-from guard must not release";

    // Assigning over a holding guard gives up what it held.
    moved = std::move(b);
    EXPECT_TRUE(lockIsFree(first));
    EXPECT_FALSE(lockIsFree(second));

    moved.reset();
    EXPECT_FALSE(moved.holds());
    EXPECT_TRUE(lockIsFree(second));
    moved.reset();  // a second reset is harmless
    EXPECT_TRUE(lockIsFree(second));
}

// One thread only: the holder waits on a timer while the others queue up. If
// waiting blocked the thread, the holder's timer could never fire.
TEST(PasswordFileLock, WaitersSuspendWithoutBlockingAndAreServedInArrivalOrder) {
    PasswordFileLock lock;
    asio::io_context io;
    std::vector<std::string> events;
    std::vector<std::string> seenByTheHolder;

    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        Guard guard = co_await lock.acquire();
        events.push_back("holder");
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
        seenByTheHolder = events;
    }, asio::detached);
    for (int i = 0; i < 5; ++i) {
        asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
            Guard guard = co_await lock.acquire();
            events.push_back("waiter " + std::to_string(i));
            // Hold across a suspension, so a second holder would show here.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            events.push_back("done " + std::to_string(i));
        }, asio::detached);
    }
    io.run();

    EXPECT_EQ(seenByTheHolder, std::vector<std::string>{"holder"}) << "a waiter got in while the lock was held";
    const std::vector<std::string> expected = {"holder",   "waiter 0", "done 0", "waiter 1", "done 1", "waiter 2",
                                               "done 2",   "waiter 3", "done 3", "waiter 4", "done 4"};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(lockIsFree(lock));
}

// The releaser carries on first; the waiter resumes later from its executor.
TEST(PasswordFileLock, ReleaseNeverResumesTheWaiterInsideTheReleasersCall) {
    PasswordFileLock lock;
    asio::io_context io;
    std::vector<std::string> events;

    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        Guard guard = co_await lock.acquire();
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        guard.reset();
        events.push_back("released");
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        events.push_back("releaser continues");
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        Guard guard = co_await lock.acquire();
        events.push_back("acquired");
    }, asio::detached);
    io.run();

    const std::vector<std::string> expected = {"released", "acquired", "releaser continues"};
    EXPECT_EQ(events, expected);
}

// Several threads run the io_context and every waiter lives on its own
// strand. Each waiter is only started once the previous one is queued, so
// the arrival order is known; the lock must hand out holds in exactly that
// order and never to two at once.
TEST(PasswordFileLock, ArrivalOrderHoldsAcrossThreadsAndStrands) {
    constexpr int waiters = 40;
    PasswordFileLock lock;
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });

    std::mutex orderMutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> finished{0};

    Guard outside = takeFromOutside(lock);
    for (int i = 0; i < waiters; ++i) {
        const auto strand = asio::make_strand(io);
        asio::co_spawn(strand, [&, i]() -> asio::awaitable<void> {
            Guard guard = co_await lock.acquire();
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            {
                std::lock_guard hold(orderMutex);
                order.push_back(i);
            }
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            inside.fetch_sub(1);
            guard.reset();
            finished.fetch_add(1);
        }, asio::detached);
        settle(strand);
    }
    outside.reset();  // from a thread that runs none of the waiters

    while (finished.load() != waiters) std::this_thread::yield();
    work.reset();
    for (auto& thread : threads) thread.join();

    std::vector<int> expected(waiters);
    for (int i = 0; i < waiters; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_TRUE(lockIsFree(lock));
}

TEST(PasswordFileLock, ExceptionInTheHoldingCoroutineReleases) {
    PasswordFileLock lock;
    asio::io_context io;
    bool nextGotIt = false;

    auto failing = asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        Guard guard = co_await lock.acquire();
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        throw std::runtime_error("handler failed");
    }, asio::use_future);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        Guard guard = co_await lock.acquire();
        nextGotIt = true;
    }, asio::detached);
    io.run();

    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_TRUE(nextGotIt);
    EXPECT_TRUE(lockIsFree(lock));
}

// A cancelled waiter leaves the queue: it gets no hold, and the next release
// skips it instead of handing the lock to nobody.
TEST(PasswordFileLock, CancelledWaiterLeavesTheQueueWithoutTheLock) {
    PasswordFileLock lock;
    asio::io_context io;
    asio::cancellation_signal cancel;
    std::vector<std::string> events;

    Guard outside = takeFromOutside(lock);
    auto cancelled = asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        Guard guard = co_await lock.acquire();
        events.push_back("cancelled waiter acquired");
    }, asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        Guard guard = co_await lock.acquire();
        events.push_back("second waiter acquired");
    }, asio::detached);
    settle(io);

    cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    EXPECT_EQ(cancelled.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(events.empty()) << "cancelling a waiter must not release the holder";

    outside.reset();
    io.restart();
    io.run();

    try {
        cancelled.get();
        ADD_FAILURE() << "the cancelled wait completed normally";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
    EXPECT_EQ(events, std::vector<std::string>{"second waiter acquired"});
    EXPECT_TRUE(lockIsFree(lock));
}

// The hold is on its way to a waiter whose io_context is torn down before the
// waiter runs; the hold must pass on to the next waiter, not vanish.
TEST(PasswordFileLock, HoldHandedToAWaiterThatNeverRunsPassesOn) {
    PasswordFileLock lock;
    bool secondGotIt = false;
    asio::io_context second;

    Guard outside = takeFromOutside(lock);
    {
        asio::io_context first;
        asio::co_spawn(first, [&]() -> asio::awaitable<void> {
            Guard guard = co_await lock.acquire();
            ADD_FAILURE() << "the abandoned waiter ran";
        }, asio::detached);
        settle(first);

        asio::co_spawn(second, [&]() -> asio::awaitable<void> {
            Guard guard = co_await lock.acquire();
            secondGotIt = true;
        }, asio::detached);
        settle(second);

        outside.reset();  // posts the hold to `first`, which never runs again
        settle(second);
        EXPECT_FALSE(secondGotIt) << "the hold skipped the first waiter";
    }
    second.restart();
    second.run();

    EXPECT_TRUE(secondGotIt);
    EXPECT_TRUE(lockIsFree(lock));
}

asio::awaitable<Guard> take(PasswordFileLock& lock, bool shared) {
    if (shared) co_return co_await lock.acquireShared();
    co_return co_await lock.acquire();
}

// Requests arrive one after another ("S" shared, "E" exclusive); each holds
// until the test lets it go. Expected: the groups that hold together, in
// order. Within a group the holders are let go one at a time, last first, and
// nobody new may get in before the whole group is gone.
struct OrderCase {
    const char* name;
    const char* arrivals;
    std::vector<std::string> groups;  // indices into arrivals
    friend void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name << " (" << c.arrivals << ")"; }
};

class PasswordFileLockOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PasswordFileLockOrder, GroupsHoldInArrivalOrder) {
    const OrderCase& c = GetParam();
    const std::string arrivals = c.arrivals;
    PasswordFileLock lock;
    asio::io_context io;
    std::set<std::size_t> holding;
    std::vector<std::unique_ptr<asio::steady_timer>> leave;
    std::size_t finished = 0;

    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        leave.push_back(std::make_unique<asio::steady_timer>(io, asio::steady_timer::time_point::max()));
        const bool shared = arrivals[i] == 'S';
        asio::co_spawn(io, [&, i, shared]() -> asio::awaitable<void> {
            Guard guard = co_await take(lock, shared);
            EXPECT_EQ(guard.shared(), shared);
            holding.insert(i);
            co_await leave[i]->async_wait(asio::as_tuple(asio::use_awaitable));
            holding.erase(i);
            ++finished;
        }, asio::detached);
        // Arrived: it either holds or waits before the next one asks.
        settle(io);
    }

    for (const std::string& group : c.groups) {
        std::set<std::size_t> expected;
        for (char index : group) expected.insert(static_cast<std::size_t>(index - '0'));
        io.restart();
        io.poll();
        ASSERT_EQ(holding, expected) << c.name << ", group " << group;
        for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
            leave[*it]->cancel();
            io.restart();
            io.poll();
            std::set<std::size_t> rest(expected.begin(), std::next(it).base());
            if (std::next(it) != expected.rend()) {
                EXPECT_EQ(holding, rest) << c.name << ": someone got in while group " << group << " still held";
            }
        }
    }
    io.restart();
    io.run();
    EXPECT_EQ(finished, arrivals.size());
    EXPECT_TRUE(lockIsFree(lock));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordFileLockOrder,
    ::testing::Values(OrderCase{"listings share", "SSS", {"012"}},
                      OrderCase{"changes exclude each other", "EEE", {"0", "1", "2"}},
                      OrderCase{"a change waits for the listings before it", "SSE", {"01", "2"}},
                      OrderCase{"listings after a waiting change wait for it", "SSESS", {"01", "2", "34"}},
                      OrderCase{"listings between changes share", "ESSE", {"0", "12", "3"}},
                      OrderCase{"a lone listing between changes", "ESES", {"0", "1", "2", "3"}},
                      OrderCase{"only consecutive listings share", "SESES", {"0", "1", "2", "3", "4"}},
                      OrderCase{"a stream of listings never starves a change", "SSSESSSS", {"012", "3", "4567"}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.arrivals); });

// Shared holders hold; a change waits; listings queue behind it. When the
// change gives up, the listings behind it join the holders at once.
TEST(PasswordFileLock, CancelledChangeLetsTheListingsBehindItJoin) {
    PasswordFileLock lock;
    asio::io_context io;
    asio::cancellation_signal cancel;
    int joined = 0;

    asio::io_context outside;
    auto holder = asio::co_spawn(outside, lock.acquireShared(), asio::use_future);
    outside.run();
    Guard listing = holder.get();

    auto change = asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        Guard guard = co_await lock.acquire();
        ADD_FAILURE() << "the cancelled change got the lock";
    }, asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    settle(io);
    for (int i = 0; i < 2; ++i) {
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            Guard guard = co_await lock.acquireShared();
            ++joined;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }, asio::detached);
    }
    settle(io);
    EXPECT_EQ(joined, 0) << "listings overtook the waiting change";

    cancel.emit(asio::cancellation_type::terminal);
    // Both join while the first listing still holds: three shared holders.
    pollUntil(io, [&] { return change.wait_for(std::chrono::seconds(0)) == std::future_status::ready && joined == 2; });
    EXPECT_THROW(change.get(), boost::system::system_error);

    listing.reset();
    io.restart();
    io.run();
    EXPECT_TRUE(lockIsFree(lock));
}

// Mixed shared and exclusive waiters on several threads and strands, each
// started once the previous one is queued. A change holds alone, after every
// request that came before it and before every one that came after it.
TEST(PasswordFileLock, MixedHoldsKeepArrivalOrderAcrossThreads) {
    const std::string arrivals = "SSESSSEESESSSSSESEEESSSSSSSSE";
    PasswordFileLock lock;
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });

    std::mutex mutex;
    std::vector<std::size_t> order;  // grant order
    int sharedInside = 0;
    int exclusiveInside = 0;
    int overlaps = 0;
    std::atomic<std::size_t> granted{0};
    std::atomic<std::size_t> finished{0};

    Guard outside = takeFromOutside(lock);
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const bool shared = arrivals[i] == 'S';
        const auto strand = asio::make_strand(io);
        asio::co_spawn(strand, [&, i, shared]() -> asio::awaitable<void> {
            Guard guard = co_await take(lock, shared);
            {
                std::lock_guard hold(mutex);
                order.push_back(i);
                (shared ? sharedInside : exclusiveInside) += 1;
                if (exclusiveInside > 1 || (exclusiveInside == 1 && sharedInside > 0)) ++overlaps;
            }
            granted.fetch_add(1);
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            {
                std::lock_guard hold(mutex);
                (shared ? sharedInside : exclusiveInside) -= 1;
            }
            guard.reset();
            finished.fetch_add(1);
        }, asio::detached);
        settle(strand);
    }
    EXPECT_EQ(granted.load(), 0u) << "someone got in past the outside holder";
    outside.reset();

    while (finished.load() != arrivals.size()) std::this_thread::yield();
    work.reset();
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(order.size(), arrivals.size());
    for (std::size_t at = 0; at < order.size(); ++at) {
        if (arrivals[order[at]] != 'E') continue;
        // Exactly the requests that arrived before the change were granted before it.
        EXPECT_EQ(order[at], at) << "change " << order[at] << " was granted at position " << at;
        for (std::size_t before = 0; before < at; ++before) EXPECT_LT(order[before], order[at]);
    }
    EXPECT_TRUE(lockIsFree(lock));
}

}  // namespace
}  // namespace quorvane::users

namespace quorvane::users {
namespace {

// A stop with nothing in flight is told so and goes on at once.
TEST(PasswordFileLockStop, WithNoChangeInFlightEndsAtOnce) {
    PasswordFileLock lock;
    Guard listing;
    {
        asio::io_context io;
        auto taken = asio::co_spawn(io, lock.acquireShared(), asio::use_future);
        io.run();
        listing = taken.get();
    }
    EXPECT_FALSE(lock.stopChanges()) << "a listing is no change";
    bool ended = false;
    lock.whenChangesEnd([&] { ended = true; });
    EXPECT_TRUE(ended);
}

// A change in flight lasts until its hold is released and its mark dropped,
// in either order; only then does the stop go on, on the thread that ended it.
TEST(PasswordFileLockStop, WaitsForTheHoldAndTheMarkOfTheChangeInFlight) {
    for (const bool markOutlivesTheHold : {true, false}) {
        SCOPED_TRACE(markOutlivesTheHold ? "the mark outlives the hold" : "the hold outlives the mark");
        PasswordFileLock lock;
        Guard change = takeFromOutside(lock);
        std::shared_ptr<const void> mark = change.markChange();
        ASSERT_NE(mark, nullptr);
        EXPECT_TRUE(lock.stopChanges());
        std::atomic<int> ended{0};
        std::thread::id endedOn;
        lock.whenChangesEnd([&] {
            endedOn = std::this_thread::get_id();
            ended.fetch_add(1);
        });
        std::thread ender([&] {
            if (markOutlivesTheHold) {
                change.reset();
                EXPECT_EQ(ended.load(), 0) << "the stop went on while the reply was still going out";
                mark.reset();
            } else {
                mark.reset();
                EXPECT_EQ(ended.load(), 0) << "the stop went on while the change still held the lock";
                change.reset();
            }
        });
        const std::thread::id enderId = ender.get_id();
        ender.join();
        EXPECT_EQ(ended.load(), 1);
        EXPECT_EQ(endedOn, enderId);
    }
}

// After the stop no change gets the lock, neither one already waiting nor
// one asking later; listings still do, those before the waiting change.
TEST(PasswordFileLockStop, NoChangeIsGrantedAfterTheStop) {
    // The lock goes first: the waiters it still has at the end live on `io`.
    asio::io_context io;
    PasswordFileLock lock;
    std::vector<std::string> events;
    const auto ask = [&](std::string name, bool shared) {
        asio::co_spawn(io, [&, name, shared]() -> asio::awaitable<void> {
            Guard guard = co_await take(lock, shared);
            events.push_back(name);
        }, asio::detached);
        settle(io);
    };

    Guard change = takeFromOutside(lock);
    ask("listing before", true);
    ask("waiting change", false);
    EXPECT_TRUE(lock.stopChanges());
    bool ended = false;
    lock.whenChangesEnd([&] { ended = true; });
    change.reset();
    EXPECT_TRUE(ended);
    settle(io);
    ask("later change", false);
    settle(io);
    EXPECT_EQ(events, std::vector<std::string>{"listing before"});

    PasswordFileLock fresh;
    EXPECT_FALSE(fresh.stopChanges());
    asio::io_context later;
    bool sharedGranted = false;
    asio::co_spawn(later, [&]() -> asio::awaitable<void> {
        Guard guard = co_await fresh.acquireShared();
        sharedGranted = true;
    }, asio::detached);
    settle(later);
    EXPECT_TRUE(sharedGranted) << "a listing after the stop";
    EXPECT_FALSE(lockIsFree(fresh)) << "a change after the stop";
}

}  // namespace
}  // namespace quorvane::users
