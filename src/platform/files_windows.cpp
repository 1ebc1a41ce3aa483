#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/file_replacement.hpp"
#include "platform/handle.hpp"
#include "platform/system.hpp"
#include "platform/utf16_windows.hpp"

namespace quorvane::platform {

// --- Reading files and folders.

namespace {

HANDLE handleOf(const File& file) { return reinterpret_cast<HANDLE>(file.nativeHandle()); }

ErrorKind kindOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ErrorKind::notFound;
        case ERROR_DIRECTORY:
            return ErrorKind::notADirectory;
        case ERROR_ACCESS_DENIED:
            return ErrorKind::accessDenied;
        default:
            return ErrorKind::other;
    }
}

Failure openFailure(DWORD error) { return failure(kindOf(error), errorText(static_cast<int>(error))); }

// Windows says "path not found" both for a folder that is missing on the way
// and for a file standing where a folder should be; POSIX systems tell the
// two apart (ENOENT, ENOTDIR), and so does this: the nearest part of the
// path that exists decides.
bool runsThroughAFile(const std::string& path) {
    std::size_t end = path.find_last_of("\\/");
    while (end != std::string::npos && end > 0) {
        const DWORD attributes = ::GetFileAttributesW(toUtf16(path.substr(0, end)).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        end = path.find_last_of("\\/", end - 1);
    }
    return false;
}

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
void setModified(FileStatus& status, const FILETIME& time) {
    constexpr std::int64_t stepsPerSecond = 10'000'000;
    constexpr std::int64_t secondsFrom1601To1970 = 11'644'473'600;
    const std::int64_t steps =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    if (steps == 0) {
        // No time recorded: the epoch, which callers treat as no time.
        status.modifiedSeconds = 0;
        status.modifiedNanoseconds = 0;
        return;
    }
    status.modifiedSeconds = steps / stepsPerSecond - secondsFrom1601To1970;
    status.modifiedNanoseconds = static_cast<long>(steps % stepsPerSecond * 100);
}

}  // namespace

Result<File> openFile(const std::string& path, OpenFor purpose) {
    if (path.find('\0') != std::string::npos) return openFailure(ERROR_INVALID_PARAMETER);
    // Others may go on reading, replacing and deleting the file meanwhile, as
    // on POSIX systems. Only a handle opened with backup semantics can be a
    // directory; for plain reading a directory fails here.
    const DWORD flags = purpose == OpenFor::serving ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL;
    const HANDLE handle = ::CreateFileW(toUtf16(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        Failure failed = openFailure(error);
        if (error == ERROR_PATH_NOT_FOUND && runsThroughAFile(path)) failed.kind = ErrorKind::notADirectory;
        return failed;
    }
    UniqueHandle owner(reinterpret_cast<NativeHandle>(handle));

    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return openFailure(::GetLastError());
    FileStatus status;
    status.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.isRegular = !status.isDirectory && ::GetFileType(handle) == FILE_TYPE_DISK;
    status.size = status.isDirectory
                      ? 0
                      : static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                                  info.nFileSizeLow);
    setModified(status, info.ftLastWriteTime);
    return File(std::move(owner), status);
}

Result<std::size_t> File::read(std::span<char> buffer) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    // A read of a pipe waits until its writer writes; only what is there
    // already is read, and a pipe with nothing in it would make this wait.
    if (!status_.isRegular && !status_.isDirectory && ::GetFileType(handleOf(*this)) == FILE_TYPE_PIPE) {
        DWORD available = 0;
        if (!::PeekNamedPipe(handleOf(*this), nullptr, 0, nullptr, &available, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
            return failure(errorText(static_cast<int>(error)));
        }
        if (available == 0) return failure(ErrorKind::temporary, errorText(ERROR_NO_DATA));
        want = std::min(want, available);
    }
    if (::ReadFile(handleOf(*this), buffer.data(), want, &got, nullptr)) return static_cast<std::size_t>(got);
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return std::size_t{0};
    return failure(errorText(static_cast<int>(error)));
}

Result<std::size_t> File::readAt(std::span<char> buffer, std::uint64_t offset) const {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // The offset travels with each call, so callers on other threads
        // never disturb one another's position.
        OVERLAPPED at{};
        const std::uint64_t position = offset + filled;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - filled, 1u << 30));
        if (!::ReadFile(handleOf(*this), buffer.data() + filled, want, &got, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF || filled > 0) break;
            return failure(errorText(static_cast<int>(error)));
        }
        if (got == 0) break;
        filled += got;
    }
    return filled;
}

Result<std::vector<DirectoryEntry>> readDirectory(const File& directory) {
    // The listing is read through the open handle itself, like fdopendir,
    // from its start each time.
    // 64 KiB a call: hundreds of entries at once, well under the stack.
    alignas(LONGLONG) std::array<unsigned char, 64 * 1024> block;
    std::vector<DirectoryEntry> entries;
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(handleOf(directory), kind, block.data(),
                                            static_cast<DWORD>(block.size()))) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_NO_MORE_FILES) break;
            return failure(errorText(static_cast<int>(error)));
        }
        kind = FileIdBothDirectoryInfo;
        std::size_t at = 0;
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(block.data() + at);
            const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                // A link (symbolic or a junction) counts as a link, not as
                // the directory it may name.
                const DWORD attributes = info->FileAttributes;
                const bool isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
                entries.push_back({toUtf8(name), isDirectory});
            }
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
    return entries;
}

// --- A file's identity.

namespace {

// FILETIME and LARGE_INTEGER times count 100 ns steps since 1601-01-01 UTC.
std::chrono::nanoseconds sinceEpoch(LONGLONG steps) {
    constexpr std::int64_t secondsFrom1601To1970 = 11'644'473'600;
    return std::chrono::nanoseconds((steps - secondsFrom1601To1970 * 10'000'000) * 100);
}

Failure lastFailure() { return failure(errorText(static_cast<int>(::GetLastError()))); }

}  // namespace

Result<FileIdentity> identityOf(const File& file) {
    const HANDLE handle = reinterpret_cast<HANDLE>(file.nativeHandle());
    FILE_BASIC_INFO times{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) return lastFailure();
    // FAT and exFAT keep no change time, and their write times are coarse:
    // nothing there tells every change.
    if (times.ChangeTime.QuadPart == 0) return failure(ErrorKind::unsupported, "the file system keeps no change time");
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) return lastFailure();

    FileIdentity identity;
    FILE_ID_INFO id{};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        identity.volume = id.VolumeSerialNumber;
        static_assert(sizeof id.FileId.Identifier == 2 * sizeof(std::uint64_t));
        std::memcpy(&identity.fileLow, id.FileId.Identifier, sizeof identity.fileLow);
        std::memcpy(&identity.fileHigh, id.FileId.Identifier + sizeof identity.fileLow, sizeof identity.fileHigh);
    } else {
        // Volumes that know no 128-bit IDs (and older systems) still give
        // the 64-bit file index.
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(handle, &info)) return lastFailure();
        identity.volume = info.dwVolumeSerialNumber;
        identity.fileLow = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    identity.size = standard.EndOfFile.QuadPart;
    identity.modified = sinceEpoch(times.LastWriteTime.QuadPart);
    identity.changed = sinceEpoch(times.ChangeTime.QuadPart);
    return identity;
}

// --- The change lock.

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
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return UniqueHandle();
        return failure(systemText("examine", file, error));
    }
    const PathParts parts = splitPath(file);
    const std::string lockPath = parts.folder + "." + parts.name + ".lock";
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

// --- Private folders.

namespace {

bool emptyFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    bool emptied = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            if (!emptyFolder(path) || !::RemoveDirectoryW(path.c_str())) emptied = false;
            continue;
        }
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            ::SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
        }
        const bool removed = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(path.c_str())
                                                                                      : ::DeleteFileW(path.c_str());
        if (!removed) emptied = false;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return emptied;
}

// The attributes of `path` (`wide`, the same in UTF-16), or the failure of
// reading them: notFound when nothing is there.
Result<DWORD> folderAttributes(const std::string& path, const std::wstring& wide) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
    const DWORD error = ::GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return failure(missing ? ErrorKind::notFound : ErrorKind::other, systemText("open", path, error));
}

}  // namespace

Status makePrivateFolder(const std::string& path) {
    const std::wstring wide = toUtf16(path);
    if (::CreateDirectoryW(wide.c_str(), nullptr)) return success();
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            return success();
        }
        return failure(ErrorKind::accessDenied, path + " is not a folder of the service's own");
    }
    const bool refused = error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
    return failure(refused ? ErrorKind::accessDenied : ErrorKind::other, systemText("mkdir", path, error));
}

Status removeFolder(const std::string& path) {
    const std::wstring wide = toUtf16(path);
    const Result<DWORD> attributes = folderAttributes(path, wide);
    if (!attributes) return failure(attributes);
    // A junction or link in the folder's place is refused: what it leads to
    // is never emptied.
    if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return failure("remove " + path + ": not a folder");
    if (!emptyFolder(wide)) return failure("remove " + path + ": not everything in it could be removed");
    if (!::RemoveDirectoryW(wide.c_str())) return failure(systemText("remove", path, ::GetLastError()));
    return success();
}

Status emptyFolder(const std::string& path) {
    const std::wstring wide = toUtf16(path);
    const Result<DWORD> attributes = folderAttributes(path, wide);
    if (!attributes) return failure(attributes);
    // A junction or link put in the folder's place is refused, not emptied.
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return failure("empty " + path + ": not a folder");
    }
    if (!emptyFolder(wide)) return failure("empty " + path + ": not everything in it could be removed");
    return success();
}

// --- Closing a handle.

void closeHandle(NativeHandle handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace quorvane::platform
