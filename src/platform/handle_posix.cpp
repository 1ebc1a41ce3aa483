/*
 * Closes a descriptor after narrowing it back to int.
 */
#include "platform/handle.hpp"

#include <unistd.h>

namespace quorvane::platform {

void closeHandle(NativeHandle handle) { ::close(static_cast<int>(handle)); }

}  // namespace quorvane::platform
