// The one process-wide lock around the password file. Waiting for it
// suspends the coroutine and blocks no thread; waiters are served strictly in
// the order they asked. Safe to use from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace quorvane::users {

class PasswordFileLock {
public:
    // Held while alive; moving transfers the hold. Destroying it releases the
    // lock and hands it to the longest waiter.
    class Guard;

    static PasswordFileLock& instance();

    boost::asio::awaitable<Guard> acquire();
};

}  // namespace quorvane::users
