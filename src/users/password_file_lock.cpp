#include "users/password_file_lock.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace quorvane::users {

namespace asio = boost::asio;
using boost::system::error_code;

// The small internal mutex only guards the queue for the few instructions it
// takes to look at or change it; nobody ever waits on it for the hold itself.
// Waiters sit in a list, not a deque: leaving from the middle (a cancelled
// wait) must not move the others, because Boost 1.81's
// any_completion_handler cannot be move-assigned.
struct PasswordFileLock::Queue {
    using Handler = asio::any_completion_handler<void(error_code, Guard)>;

    struct Waiter {
        std::uint64_t ticket = 0;
        bool shared = false;
        Handler handler;
        asio::cancellation_slot slot;  // the waiter's, while its wait lasts
        // Outstanding work on the waiter's executor, so that its io_context
        // keeps running while the waiter has nothing else pending there.
        asio::any_io_executor work;
    };

    // A waiter's result, ready to run on the waiter's executor. The wait is
    // over by then, so the lock's cancellation handler leaves the waiter's
    // slot (touched only there, on the waiter's own executor).
    struct Completion {
        Handler handler;
        asio::cancellation_slot slot;
        error_code ec;
        Guard guard;
        void operator()() {
            if (slot.is_connected()) slot.clear();
            std::move(handler)(ec, std::move(guard));
        }
    };

    // Completes a waiter on its own executor, never on the caller's stack.
    // The guard travels inside the posted completion, so a completion that
    // is destroyed without running (its io_context torn down) still releases.
    static void complete(Waiter waiter, error_code ec, Guard guard) {
        asio::post(waiter.work, Completion{std::move(waiter.handler), waiter.slot, ec, std::move(guard)});
    }

    // Completes every granted waiter with its hold.
    static void hand(PasswordFileLock& lock, std::list<Waiter>& granted) {
        for (Waiter& waiter : granted) {
            const bool shared = waiter.shared;
            complete(std::move(waiter), {}, Guard(lock, shared));
        }
    }

    // Whether a hold of this kind may be granted now to someone at the front
    // of the line. Call with the mutex held.
    bool grantable(bool shared) const {
        return !exclusive && (shared || (sharedHolders == 0 && !changesStopped));
    }

    // Counts a hold as granted. Call with the mutex held.
    void grant(bool shared) {
        if (shared) {
            ++sharedHolders;
        } else {
            exclusive = true;
            ++changes;
        }
    }

    // Counts one change's hold or mark as gone and takes the stop's callback
    // when that was the last one. Call with the mutex held; call what it
    // returns once the mutex is let go.
    std::function<void()> endChange() {
        --changes;
        if (changes != 0 || !changesStopped) return {};
        return std::exchange(afterChanges, nullptr);
    }

    // Moves into `granted` every waiter at the front of the line that may
    // hold now, counting their holds: a run of shared waiters, or one
    // exclusive waiter once the lock is free. Call with the mutex held.
    void grantFront(std::list<Waiter>& granted) {
        while (!waiters.empty() && grantable(waiters.front().shared)) {
            grant(waiters.front().shared);
            granted.splice(granted.end(), waiters, waiters.begin());
        }
    }

    mutable std::mutex mutex;
    // The holds, counted from the moment they are granted, so that a hold on
    // its way to a waiter keeps out those who asked later.
    bool exclusive = false;
    std::size_t sharedHolders = 0;
    std::uint64_t lastTicket = 0;
    std::list<Waiter> waiters;
    // Changes in flight: the exclusive hold (counted from its grant) and the
    // marks of changes still alive. Once stopped, no exclusive hold is
    // granted and afterChanges runs when the count comes to zero.
    std::size_t changes = 0;
    bool changesStopped = false;
    std::function<void()> afterChanges;
};

PasswordFileLock::PasswordFileLock() : queue_(std::make_unique<Queue>()) {}

PasswordFileLock::~PasswordFileLock() = default;

asio::awaitable<PasswordFileLock::Guard> PasswordFileLock::acquire() { return take(false); }

asio::awaitable<PasswordFileLock::Guard> PasswordFileLock::acquireShared() { return take(true); }

asio::awaitable<PasswordFileLock::Guard> PasswordFileLock::take(bool shared) {
    // Taken at once only when nobody waits: a newcomer never overtakes the line.
    const auto takeNow = [this, shared] {
        if (!queue_->waiters.empty() || !queue_->grantable(shared)) return false;
        queue_->grant(shared);
        return true;
    };
    bool free = false;
    {
        std::lock_guard hold(queue_->mutex);
        free = takeNow();
    }
    if (free) co_return Guard(*this, shared);

    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code, Guard)>(
        [this, shared, takeNow](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            asio::any_io_executor work =
                asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
            Queue::Waiter waiter{0, shared, Queue::Handler(std::move(handler)), {}, std::move(work)};

            std::unique_lock hold(queue_->mutex);
            if (takeNow()) {
                // Released between the first look and now.
                hold.unlock();
                Queue::complete(std::move(waiter), {}, Guard(*this, shared));
                return;
            }
            waiter.ticket = ++queue_->lastTicket;
            if (slot.is_connected()) {
                // A cancellation that races with the hand-over finds the
                // ticket gone and does nothing; the hold goes ahead.
                waiter.slot = slot;
                slot.assign([this, ticket = waiter.ticket](asio::cancellation_type) { cancel(ticket); });
            }
            queue_->waiters.push_back(std::move(waiter));
        },
        asio::use_awaitable);
}

void PasswordFileLock::cancel(std::uint64_t ticket) {
    std::list<Queue::Waiter> cancelled;
    std::list<Queue::Waiter> granted;
    {
        std::lock_guard hold(queue_->mutex);
        auto& waiters = queue_->waiters;
        auto it = std::find_if(waiters.begin(), waiters.end(),
                               [&](const Queue::Waiter& w) { return w.ticket == ticket; });
        if (it == waiters.end()) return;
        cancelled.splice(cancelled.end(), waiters, it);
        // An exclusive waiter that leaves the front may uncover shared
        // waiters that can join the shared holders now.
        queue_->grantFront(granted);
    }
    Queue::complete(std::move(cancelled.front()), asio::error::operation_aborted, Guard());
    Queue::hand(*this, granted);
}

void PasswordFileLock::release(bool shared) {
    std::list<Queue::Waiter> granted;
    std::function<void()> stopped;
    {
        std::lock_guard hold(queue_->mutex);
        if (shared) {
            --queue_->sharedHolders;
        } else {
            queue_->exclusive = false;
            stopped = queue_->endChange();
        }
        queue_->grantFront(granted);
    }
    // The holds are counted before the mutex is let go, so nobody arriving
    // meanwhile can overtake the line.
    Queue::hand(*this, granted);
    if (stopped) stopped();
}

std::shared_ptr<const void> PasswordFileLock::markChange() {
    {
        std::lock_guard hold(queue_->mutex);
        ++queue_->changes;
    }
    // Should the mark's own allocation fail, the constructor calls the
    // deleter, so the count comes back down.
    return std::shared_ptr<const void>(this, [](PasswordFileLock* lock) { lock->endChange(); });
}

void PasswordFileLock::endChange() {
    std::function<void()> stopped;
    {
        std::lock_guard hold(queue_->mutex);
        stopped = queue_->endChange();
    }
    if (stopped) stopped();
}

bool PasswordFileLock::stopChanges() {
    std::lock_guard hold(queue_->mutex);
    queue_->changesStopped = true;
    return queue_->changes != 0;
}

void PasswordFileLock::whenChangesEnd(std::function<void()> done) {
    {
        std::lock_guard hold(queue_->mutex);
        if (queue_->changes != 0) {
            queue_->afterChanges = std::move(done);
            return;
        }
    }
    done();
}

}  // namespace quorvane::users
