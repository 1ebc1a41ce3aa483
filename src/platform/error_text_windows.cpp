/*
 * Turns Windows error codes into UTF-8 messages in the shared form, with a numeric fallback.
 */
#include "platform/error_text.hpp"

#include <windows.h>

#include "platform/utf16_windows.hpp"

namespace quorvane::platform {

std::string errorText(int code) {
    // Winsock codes are system message codes too, so one call serves both.
    wchar_t* message = nullptr;
    // The system allocates the buffer and stores its address in message, hence the cast; inserts
    // such as %1 stay unexpanded because no arguments are passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    // The cast prints negative codes unsigned: -1 gives "error 4294967295".
    if (length == 0 || message == nullptr) return "error " + std::to_string(static_cast<DWORD>(code));
    std::string text = toUtf8(std::wstring_view(message, length));
    ::LocalFree(message);
    return asErrorText(std::move(text));
}

int lastError() { return static_cast<int>(::GetLastError()); }

}  // namespace quorvane::platform
