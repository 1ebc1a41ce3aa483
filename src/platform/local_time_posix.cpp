/*
 * Converts through localtime_r, which fills the caller's own buffer, not shared storage.
 */
#include "platform/local_time.hpp"

namespace quorvane::platform {

std::tm localTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

}  // namespace quorvane::platform
