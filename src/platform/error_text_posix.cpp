/*
 * Gives strerror's wording the shared form; errno must be read before another call overwrites it.
 */
#include "platform/error_text.hpp"

#include <cerrno>
#include <cstring>

namespace quorvane::platform {

std::string errorText(int code) { return asErrorText(std::strerror(code)); }

int lastError() { return errno; }

}  // namespace quorvane::platform
