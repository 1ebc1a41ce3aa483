#include "platform/file_identity.hpp"

#include <windows.h>

#include <cstring>

#include "platform/error_text.hpp"

namespace quorvane::platform {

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

}  // namespace quorvane::platform
