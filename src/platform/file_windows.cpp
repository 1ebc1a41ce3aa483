#include "platform/file.hpp"

#include <windows.h>

#include <algorithm>
#include <array>

#include "platform/error_text.hpp"
#include "platform/utf16_windows.hpp"

namespace quorvane::platform {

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

}  // namespace quorvane::platform
