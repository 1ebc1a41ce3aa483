#include "platform/standard_error.hpp"

#include <unistd.h>

#include <cerrno>

namespace quorvane::platform {

void writeStandardError(std::string_view text) {
    // The loop only finishes a partial write or retries after a signal.
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace quorvane::platform
