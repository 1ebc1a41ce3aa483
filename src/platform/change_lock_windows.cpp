/*
 * Takes an exclusive lock that keeps cooperating changes of one file apart, failing at once
 * instead of waiting. The lock covers a single byte, on a hidden file beside the target or, when
 * that cannot be opened, on the target itself. It lasts only while the returned handle stays open,
 * so the caller keeps the result until its change is done.
 */
#include "platform/change_lock.hpp"

#include <windows.h>

#include "platform/error_text.hpp"
#include "platform/file_replacement.hpp"
#include "platform/utf16_windows.hpp"

namespace quorvane::platform {

namespace {

std::string systemText(const char* step, const std::string& path, DWORD error) {
    return std::string(step) + " " + path + ": " + errorText(static_cast<int>(error));
}

// A byte far beyond any end of file: a lock there bars nobody's reads or
// writes of the content.
constexpr DWORD lockOffsetHigh = 0x7FFFFFFF;

}  // namespace

Result<UniqueHandle> tryLockForChange(const std::string& file) {
    const DWORD attributes = ::GetFileAttributesW(toUtf16(file).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        // No file means success with an empty handle, which a caller must tell apart from a held
        // lock.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return UniqueHandle();
        return failure(systemText("examine", file, error));
    }
    const PathParts parts = splitPath(file);
    const std::string lockPath = parts.folder + "." + parts.name + ".lock";
    // OPEN_ALWAYS accepts a lock file left from before: the byte lock, not the file's existence,
    // marks a change in progress.
    HANDLE handle = ::CreateFileW(toUtf16(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr);
    std::string locked = lockPath;
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder the service may not write: the file itself, far past its
        // end.
        handle = ::CreateFileW(toUtf16(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        locked = file;
        if (handle == INVALID_HANDLE_VALUE) return failure(systemText("open", lockPath, ::GetLastError()));
    }
    UniqueHandle held(reinterpret_cast<NativeHandle>(handle));
    OVERLAPPED at{};
    // With the low half zero, the locked byte sits at offset 0x7FFFFFFF00000000.
    at.OffsetHigh = lockOffsetHigh;
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            return failure(ErrorKind::temporary, "another change of " + file + " holds its lock");
        }
        return failure(systemText("lock", locked, error));
    }
    return held;
}

}  // namespace quorvane::platform
