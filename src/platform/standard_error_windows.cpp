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
bool writeConsole(HANDLE console, std::string_view text) {
    const std::wstring wide = toUtf16(text);
    std::wstring_view left = wide;
    while (!left.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 16 * 1024));
        if (!::WriteConsoleW(console, left.data(), chunk, &written, nullptr) || written == 0) return false;
        left.remove_prefix(written);
    }
    return true;
}

// Line feeds stay line feeds, on a console (which shows them as line ends)
// and in a file or pipe alike.
bool writeAll(DWORD which, std::string_view text) {
    const HANDLE target = ::GetStdHandle(which);
    if (target == nullptr || target == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    if (::GetConsoleMode(target, &mode)) return writeConsole(target, text);
    // A file or a pipe gets the UTF-8 bytes unchanged.
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        if (!::WriteFile(target, text.data(), chunk, &written, nullptr) || written == 0) return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

void writeStandardError(std::string_view text) {
    useBinaryMode();
    writeAll(STD_ERROR_HANDLE, text);
}

bool writeStandardOutput(std::string_view text) { return writeAll(STD_OUTPUT_HANDLE, text); }

}  // namespace quorvane::platform
