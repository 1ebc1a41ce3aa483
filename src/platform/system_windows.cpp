#include "platform/system.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <bit>
#include <mutex>

#include "platform/utf16_windows.hpp"

namespace quorvane::platform {

// --- Error texts.

std::string errorText(int code) {
    // Winsock codes are system message codes too, so one call serves both.
    wchar_t* message = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length == 0 || message == nullptr) return "error " + std::to_string(static_cast<DWORD>(code));
    std::string text = toUtf8(std::wstring_view(message, length));
    ::LocalFree(message);
    return asErrorText(std::move(text));
}

int lastError() { return static_cast<int>(::GetLastError()); }

// --- UTF-8 and UTF-16.

std::wstring toUtf16(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string toUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

// --- Processors.

unsigned usableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // The mask covers the process's processor group; a process confined to
    // fewer processors (start /affinity, a job object) sees only those.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? static_cast<unsigned>(active) : 1u;
}

// --- The open-files limit.

// Windows has no per-process limit on sockets or file handles that a process
// could raise itself; the C runtime's stdio limit does not apply to them.
bool raiseOpenFilesLimit() { return true; }

std::optional<std::uint64_t> openFilesLimit() { return std::nullopt; }

// --- The allocator.

// The C runtime's allocator on Windows sits on the process heap, which
// takes large blocks from the system directly and returns them when freed;
// there is nothing to set.
void returnLargeBlocksToTheSystem() {}

// --- Random bytes.

bool fillRandom(std::span<unsigned char> bytes) {
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// --- The standard streams.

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

// --- Help spellings.

std::span<const std::string_view> helpSpellings() {
    static constexpr std::string_view spellings[] = {"--help", "-h", "/?"};
    return spellings;
}

// --- Local time.

std::tm localTime(std::time_t seconds) {
    // The C runtime's reentrant form; it follows the system's time zone, or
    // TZ when that is set in the Windows form ("KST-9").
    std::tm local{};
    ::localtime_s(&local, &seconds);
    return local;
}

}  // namespace quorvane::platform
