// The lock around the password file: the service makes one at start-up and
// every handler that touches the file takes it (see HandlerContext). A fair
// readers-writer lock: listings share it; adds and removes hold it alone.
// Requests are served strictly in the order they asked: consecutive shared
// requests hold it together, and an exclusive request waits for every holder
// before it and holds back everyone after it, so a stream of listings never
// starves a change. Waiting suspends the coroutine and blocks no thread. Safe
// to use from any thread. It also knows when a change is in flight, so that
// a stop of the service can let that change finish and refuse new ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace quorvane::users {

class PasswordFileLock {
public:
    // Held while alive; moving transfers the hold. Destroying it releases the
    // hold and hands the lock on to whoever waits next in line.
    class Guard;

    // It must outlive every Guard and every waiter it has.
    PasswordFileLock();
    ~PasswordFileLock();
    PasswordFileLock(const PasswordFileLock&) = delete;
    PasswordFileLock& operator=(const PasswordFileLock&) = delete;

    // Completes with the lock held alone. When nobody holds it or waits for
    // it the coroutine continues at once; otherwise it waits until everyone
    // who asked earlier is done, and resumes later on its own executor, never
    // inside the releasing coroutine's call. A waiter whose wait is cancelled
    // (per-operation cancellation of the awaiting coroutine) leaves the queue
    // without taking the lock and sees operation_aborted, like any cancelled
    // Asio operation. A hold handed to a waiter that is destroyed before it
    // resumes (its io_context torn down) passes on to the next in line.
    boost::asio::awaitable<Guard> acquire();

    // The same, but the hold is shared with the shared holders around it: it
    // is granted at once while only shared holders hold the lock and nobody
    // waits; otherwise it waits behind everyone who asked earlier and is
    // granted together with the shared waiters right behind it.
    boost::asio::awaitable<Guard> acquireShared();

    // Stops granting exclusive holds, for good: a change that waits for the
    // lock now, or asks for it later, never gets it (its request is left
    // waiting until the process ends); shared holds are granted as before,
    // but for those that wait in line behind such a change. Returns
    // whether a change is in flight: an exclusive hold, or a mark of one
    // (Guard::markChange) that is still alive.
    bool stopChanges();

    // Calls `done` once, when no change is in flight any more: at once on
    // the calling thread when none is, else on the thread that ends the last
    // one (releases its hold or drops its mark). Only after stopChanges().
    void whenChangesEnd(std::function<void()> done);

private:
    struct Queue;

    boost::asio::awaitable<Guard> take(bool shared);
    // Both may throw what posting a waiter's completion throws (it
    // allocates).
    void cancel(std::uint64_t ticket);
    void release(bool shared);
    std::shared_ptr<const void> markChange();
    // Counts a change's hold or mark as ended.
    void endChange();

    std::unique_ptr<Queue> queue_;
};

class PasswordFileLock::Guard {
public:
    // Holds nothing.
    Guard() noexcept = default;

    Guard(Guard&& other) noexcept : lock_(other.lock_), shared_(other.shared_) { other.lock_ = nullptr; }
    Guard& operator=(Guard&& other) {
        if (this != &other) {
            reset();
            lock_ = other.lock_;
            shared_ = other.shared_;
            other.lock_ = nullptr;
        }
        return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { reset(); }

    bool holds() const noexcept { return lock_ != nullptr; }
    // Whether the hold is a shared one; meaningful only while it holds.
    bool shared() const noexcept { return shared_; }

    // A mark that keeps this change counted in flight (see stopChanges) for
    // as long as the mark lives, even after the hold has been released. The
    // handler of a change ties it to its reply, so that a stop waits until
    // the reply has been written. Only for an exclusive hold; the lock must
    // outlive the mark.
    std::shared_ptr<const void> markChange() const { return lock_ != nullptr && !shared_ ? lock_->markChange() : nullptr; }

    // Releases early; afterwards the guard holds nothing. Handing the lock
    // on posts to the next holder's executor, which allocates: should that
    // fail, the exception leaves here, and from the destructor it ends the
    // process (the lock could never be handed on).
    void reset() {
        if (lock_ != nullptr) {
            PasswordFileLock* lock = lock_;
            lock_ = nullptr;
            lock->release(shared_);
        }
    }

private:
    friend class PasswordFileLock;
    Guard(PasswordFileLock& lock, bool shared) noexcept : lock_(&lock), shared_(shared) {}

    PasswordFileLock* lock_ = nullptr;
    bool shared_ = false;
};

}  // namespace quorvane::users
