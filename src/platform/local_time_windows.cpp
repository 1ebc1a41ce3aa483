#include "platform/local_time.hpp"

namespace quorvane::platform {

std::tm localTime(std::time_t seconds) {
    // The C runtime's reentrant form; it follows the system's time zone, or
    // TZ when that is set in the Windows form ("KST-9").
    std::tm local{};
    ::localtime_s(&local, &seconds);
    return local;
}

}  // namespace quorvane::platform
