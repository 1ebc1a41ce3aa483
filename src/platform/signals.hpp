// The signals and console events the service obeys on this platform: broken
// pipes are ignored, and the requests to stop (SIGTERM, SIGINT and SIGHUP on
// POSIX; Ctrl+C, Ctrl+Break, closing the console, log-off and shutdown on
// Windows) reach the service on one of its own threads. Set up by main and
// the server, before serving; neither blocks a thread while it waits.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/io_context.hpp>

namespace quorvane::platform {

// A peer or a child that goes away must never end the service: writes to a
// closed socket or pipe fail with EPIPE instead of raising SIGPIPE. Called
// once, before any thread starts; every write of the process relies on it.
void ignoreBrokenPipe();

// Watches for the requests to stop for as long as it lives (one at a time
// in a process). The first calls `onStop` with the request's name
// ("SIGTERM", "Ctrl+C") on `context`'s thread; the process goes on running
// until the service ends it. A second request ends the process at once, as
// that request ends a program that does not catch it. On Windows the system
// ends the process as soon as the handler of closing, log-off or shutdown
// returns; that handler therefore waits until the service has ended the
// process itself (the system gives it a few seconds, then ends it anyway).
class StopRequests {
public:
    StopRequests(boost::asio::io_context& context, std::function<void(std::string_view name)> onStop);
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

}  // namespace quorvane::platform
