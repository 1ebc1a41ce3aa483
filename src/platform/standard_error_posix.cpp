#include "platform/standard_error.hpp"

#include <unistd.h>

#include <cerrno>

namespace quorvane::platform {

namespace {

bool writeAll(int descriptor, std::string_view text) {
    // The loop only finishes a partial write or retries after a signal.
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

void writeStandardError(std::string_view text) { writeAll(STDERR_FILENO, text); }

bool writeStandardOutput(std::string_view text) { return writeAll(STDOUT_FILENO, text); }

}  // namespace quorvane::platform
