#include "platform/standard_error.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "platform/utf16_windows.hpp"

namespace quorvane::platform {

namespace {

// The C runtime writes standard error in text mode, which would turn every
// line feed into CR LF; lines written through it (by the runtime itself)
// then match the log's own.
void useBinaryMode() {
    static std::once_flag once;
    std::call_once(once, [] { ::_setmode(2, _O_BINARY); });
}

// A console shows text by its code page, which mangles UTF-8; it gets UTF-16.
void writeConsole(HANDLE console, std::string_view text) {
    const std::wstring wide = toUtf16(text);
    std::wstring_view left = wide;
    while (!left.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 16 * 1024));
        if (!::WriteConsoleW(console, left.data(), chunk, &written, nullptr) || written == 0) return;
        left.remove_prefix(written);
    }
}

}  // namespace

void writeStandardError(std::string_view text) {
    useBinaryMode();
    const HANDLE target = ::GetStdHandle(STD_ERROR_HANDLE);
    if (target == nullptr || target == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (::GetConsoleMode(target, &mode)) {
        writeConsole(target, text);
        return;
    }
    // A file or a pipe gets the UTF-8 bytes unchanged.
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        if (!::WriteFile(target, text.data(), chunk, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

}  // namespace quorvane::platform
