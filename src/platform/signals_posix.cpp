#include "platform/signals.hpp"

#include <signal.h>

#include <cstdlib>
#include <string>

#include <boost/asio/signal_set.hpp>

namespace quorvane::platform {

namespace asio = boost::asio;

void ignoreBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

namespace {

std::string signalName(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(signal);
    }
}

}  // namespace

// Asio's signal handler only records the signal; the completion runs on the
// context's thread like any other.
struct StopRequests::Watch {
    Watch(asio::io_context& context, std::function<void(std::string_view)> stop)
        : signals(context, SIGTERM, SIGINT, SIGHUP), onStop(std::move(stop)) {}

    void awaitFirst() {
        signals.async_wait([this](const boost::system::error_code& error, int signal) {
            if (error) return;
            awaitSecond();
            onStop(signalName(signal));
        });
    }

    // The second request ends the process the way the signal ends a program
    // that does not catch it; _Exit only should the signal not do so.
    void awaitSecond() {
        signals.async_wait([this](const boost::system::error_code& error, int signal) {
            if (error) return;
            boost::system::error_code ignored;
            signals.clear(ignored);  // back to the default action
            ::signal(signal, SIG_DFL);
            ::kill(::getpid(), signal);
            std::_Exit(128 + signal);
        });
    }

    asio::signal_set signals;
    std::function<void(std::string_view)> onStop;
};

StopRequests::StopRequests(asio::io_context& context, std::function<void(std::string_view)> onStop)
    : watch_(std::make_unique<Watch>(context, std::move(onStop))) {
    watch_->awaitFirst();
}

StopRequests::~StopRequests() = default;

}  // namespace quorvane::platform
