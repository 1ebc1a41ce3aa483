// The lock around the password file: the service makes one at start-up and
// every handler that touches the file takes it (see HandlerContext). Waiting
// for it suspends the coroutine and blocks no thread; waiters are served
// strictly in the order they asked. Safe to use from any thread.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace quorvane::users {

class PasswordFileLock {
public:
    // Held while alive; moving transfers the hold. Destroying it releases the
    // lock and hands it to the longest waiter.
    class Guard;

    // It must outlive every Guard and every waiter it has.
    PasswordFileLock();
    ~PasswordFileLock();
    PasswordFileLock(const PasswordFileLock&) = delete;
    PasswordFileLock& operator=(const PasswordFileLock&) = delete;

    // Completes with the lock held. When it is free the coroutine continues
    // at once; otherwise it waits behind everyone who asked earlier, and
    // resumes later on its own executor, never inside the releasing
    // coroutine's call. A waiter whose wait is cancelled (per-operation
    // cancellation of the awaiting coroutine) leaves the queue without taking
    // the lock and sees operation_aborted, like any cancelled Asio operation.
    // A hold handed to a waiter that is destroyed before it resumes (its
    // io_context torn down) passes on to the next waiter.
    boost::asio::awaitable<Guard> acquire();

    // How many coroutines are waiting behind the holder. For tests and
    // diagnostics; the value may be stale by the time it is read.
    std::size_t waiting() const;

    // Whether someone holds the lock (or it is on its way to a waiter).
    bool held() const;

private:
    struct Queue;

    void release() noexcept;

    std::unique_ptr<Queue> queue_;
};

class PasswordFileLock::Guard {
public:
    // Holds nothing.
    Guard() noexcept = default;

    Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept {
        if (this != &other) {
            reset();
            lock_ = other.lock_;
            other.lock_ = nullptr;
        }
        return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { reset(); }

    bool holds() const noexcept { return lock_ != nullptr; }

    // Releases early; afterwards the guard holds nothing.
    void reset() noexcept {
        if (lock_ != nullptr) {
            PasswordFileLock* lock = lock_;
            lock_ = nullptr;
            lock->release();
        }
    }

private:
    friend class PasswordFileLock;
    explicit Guard(PasswordFileLock& lock) noexcept : lock_(&lock) {}

    PasswordFileLock* lock_ = nullptr;
};

}  // namespace quorvane::users
