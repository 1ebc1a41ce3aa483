#include "platform/private_folder.hpp"

#include <windows.h>

#include "platform/error_text.hpp"
#include "platform/utf16_windows.hpp"

namespace quorvane::platform {

namespace {

std::string systemText(const char* step, const std::string& path, DWORD error) {
    return std::string(step) + " " + path + ": " + errorText(static_cast<int>(error));
}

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
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return failure(missing ? ErrorKind::notFound : ErrorKind::other, systemText("open", path, error));
    }
    if (!emptyFolder(wide)) return failure("remove " + path + ": not everything in it could be removed");
    if (!::RemoveDirectoryW(wide.c_str())) return failure(systemText("remove", path, ::GetLastError()));
    return success();
}

}  // namespace quorvane::platform
