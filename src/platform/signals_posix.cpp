/*
 * Ignores SIGPIPE process-wide; the setting survives exec, so child programs inherit it unless
 * reset.
 */
#include "platform/signals.hpp"

#include <csignal>

namespace quorvane::platform {

void ignoreBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace quorvane::platform
