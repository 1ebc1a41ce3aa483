// Tells from outside whether a password-file lock is free, for tests that
// check a hold was released.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "users/password_file_lock.hpp"

namespace quorvane::users {

// Whether the lock can be taken alone right now: a probe asks for it on a
// private io_context and withdraws when it has to wait.
inline bool lockIsFree(PasswordFileLock& lock) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::cancellation_signal cancel;
    bool got = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        PasswordFileLock::Guard guard = co_await lock.acquire();
        got = true;
    }, asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    io.poll();
    if (!got) {
        cancel.emit(asio::cancellation_type::terminal);
        io.restart();
        io.run();
    }
    return got;
}

}  // namespace quorvane::users
