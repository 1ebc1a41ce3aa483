/*
 * Closes a kernel handle after casting the integer back.
 */
#include "platform/handle.hpp"

#include <windows.h>

namespace quorvane::platform {

void closeHandle(NativeHandle handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace quorvane::platform
