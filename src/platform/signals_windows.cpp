#include "platform/signals.hpp"

#include <windows.h>

#include <mutex>
#include <string>

#include <boost/asio/post.hpp>

namespace quorvane::platform {

namespace asio = boost::asio;

// Windows has no broken-pipe signal: a write to a closed socket or pipe
// fails with an error code, which the callers handle.
void ignoreBrokenPipe() {}

namespace {

// Where a stop request goes.
struct StopTarget {
    asio::io_context* context = nullptr;
    std::function<void(std::string_view)> onStop;
};

// The system calls the handler on a thread of its own for each event.
std::mutex watchMutex;
StopTarget* current = nullptr;
bool stopRequested = false;

const char* eventName(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: return "Ctrl+C";
        case CTRL_BREAK_EVENT: return "Ctrl+Break";
        case CTRL_CLOSE_EVENT: return "the console's closing";
        case CTRL_LOGOFF_EVENT: return "log-off";
        case CTRL_SHUTDOWN_EVENT: return "shutdown";
        default: return nullptr;
    }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    const char* name = eventName(event);
    if (name == nullptr) return FALSE;
    {
        std::lock_guard hold(watchMutex);
        if (current == nullptr) return FALSE;
        if (stopRequested) {
            // The second request: at once, with the code Ctrl+C ends a
            // console program with.
            ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
        }
        stopRequested = true;
        asio::post(*current->context, [target = current, name = std::string(name)] { target->onStop(name); });
    }
    // Ctrl+C and Ctrl+Break leave the process running once handled. After
    // the other events the system ends the process when this returns, so
    // this thread waits for the service to end it.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

struct StopRequests::Watch {
    StopTarget target;
};

StopRequests::StopRequests(asio::io_context& context, std::function<void(std::string_view)> onStop)
    : watch_(std::make_unique<Watch>(Watch{StopTarget{&context, std::move(onStop)}})) {
    std::lock_guard hold(watchMutex);
    current = &watch_->target;
    // A process started in a new process group begins with Ctrl+C ignored.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopRequests::~StopRequests() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    std::lock_guard hold(watchMutex);
    current = nullptr;
}

}  // namespace quorvane::platform
