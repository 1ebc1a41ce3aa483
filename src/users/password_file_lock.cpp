#include "users/password_file_lock.hpp"

#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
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

    mutable std::mutex mutex;
    bool held = false;
    std::uint64_t lastTicket = 0;
    std::list<Waiter> waiters;
};

PasswordFileLock::PasswordFileLock() : queue_(std::make_unique<Queue>()) {}

PasswordFileLock::~PasswordFileLock() = default;

asio::awaitable<PasswordFileLock::Guard> PasswordFileLock::acquire() {
    bool free = false;
    {
        std::lock_guard hold(queue_->mutex);
        if (!queue_->held) {
            queue_->held = true;
            free = true;
        }
    }
    if (free) co_return Guard(*this);

    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code, Guard)>(
        [this](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            asio::any_io_executor work =
                asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
            Queue::Waiter waiter{0, Queue::Handler(std::move(handler)), {}, std::move(work)};

            std::unique_lock hold(queue_->mutex);
            if (!queue_->held) {
                // Released between the first look and now.
                queue_->held = true;
                hold.unlock();
                Queue::complete(std::move(waiter), {}, Guard(*this));
                return;
            }
            waiter.ticket = ++queue_->lastTicket;
            if (slot.is_connected()) {
                // A cancellation that races with the hand-over finds the
                // ticket gone and does nothing; the hold goes ahead.
                waiter.slot = slot;
                slot.assign([this, ticket = waiter.ticket](asio::cancellation_type) {
                    std::optional<Queue::Waiter> cancelled;
                    {
                        std::lock_guard inner(queue_->mutex);
                        auto& waiters = queue_->waiters;
                        auto it = std::find_if(waiters.begin(), waiters.end(),
                                               [&](const Queue::Waiter& w) { return w.ticket == ticket; });
                        if (it == waiters.end()) return;
                        cancelled.emplace(std::move(*it));
                        waiters.erase(it);
                    }
                    Queue::complete(std::move(*cancelled), asio::error::operation_aborted, Guard());
                });
            }
            queue_->waiters.push_back(std::move(waiter));
        },
        asio::use_awaitable);
}

void PasswordFileLock::release() noexcept {
    std::optional<Queue::Waiter> next;
    {
        std::lock_guard hold(queue_->mutex);
        if (queue_->waiters.empty()) {
            queue_->held = false;
            return;
        }
        next.emplace(std::move(queue_->waiters.front()));
        queue_->waiters.pop_front();
    }
    // The lock stays held on its way to the next waiter, so nobody arriving
    // meanwhile can overtake the queue.
    Queue::complete(std::move(*next), {}, Guard(*this));
}

std::size_t PasswordFileLock::waiting() const {
    std::lock_guard hold(queue_->mutex);
    return queue_->waiters.size();
}

bool PasswordFileLock::held() const {
    std::lock_guard hold(queue_->mutex);
    return queue_->held;
}

}  // namespace quorvane::users
