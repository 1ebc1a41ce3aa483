/*
 * Fills the span from getrandom, looping until no byte is left.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace quorvane::platform {

bool fillRandom(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A signal can cut a large request short; the next call continues after the filled bytes.
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace quorvane::platform
