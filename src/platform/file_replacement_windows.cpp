#include "platform/file_replacement.hpp"

#include <windows.h>

#include <aclapi.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "platform/system.hpp"
#include "platform/handle.hpp"
#include "platform/utf16_windows.hpp"

namespace quorvane::platform {

namespace {

// The attributes a copy carries over; read-only never reaches one (such a
// file is changed in place), and the rest describe storage, not the file.
constexpr DWORD carriedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::string systemText(const std::string& step, const std::string& path, DWORD error) {
    return step + " " + path + ": " + errorText(static_cast<int>(error));
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

HANDLE handleOf(const UniqueHandle& handle) { return reinterpret_cast<HANDLE>(handle.get()); }

UniqueHandle own(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? UniqueHandle() : UniqueHandle(reinterpret_cast<NativeHandle>(handle));
}

struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The final path of an open file in the form people write ("C:\dir\file",
// "\\server\share\file"), without the "\\?\" that GetFinalPathNameByHandleW
// puts first.
std::string finalPath(HANDLE handle, const std::string& fallback) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return fallback;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    if (path.starts_with(L"\\\\?\\UNC\\")) path = L"\\\\" + path.substr(8);
    else if (path.starts_with(L"\\\\?\\")) path = path.substr(4);
    return toUtf8(path);
}

// Gives the copy the file's access rules where the folder would not give
// the same: a DACL with rules of its own or one protected from inheritance.
// One made only of inherited rules is what the copy, in the same folder,
// inherits already.
Status copyAccessRules(HANDLE from, HANDLE to, const std::string& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = ::GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                         nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        return failure(ErrorKind::accessDenied,
                       "its access rules cannot be given to a copy (" + systemText("read the rules of", file, read) + ")");
    }
    const std::unique_ptr<void, LocalFreer> held(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    const bool isProtected = (control & SE_DACL_PROTECTED) != 0;
    bool ownRules = dacl == nullptr;  // no DACL at all: everyone may do everything
    if (dacl != nullptr) {
        for (DWORD i = 0; i < dacl->AceCount && !ownRules; ++i) {
            void* ace = nullptr;
            if (::GetAce(dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) == 0) ownRules = true;
        }
    }
    if (!isProtected && !ownRules) return success();
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD written = ::SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    if (written != ERROR_SUCCESS) {
        return failure(ErrorKind::accessDenied, "its access rules cannot be given to a copy (" +
                                                    systemText("set the rules of the copy of", file, written) + ")");
    }
    return success();
}

Status copyContent(HANDLE from, HANDLE to, const std::string& file, const std::string& copyPath) {
    std::array<char, 64 * 1024> buffer;  // 64 KiB a call: few calls for any file, small on the file thread's stack
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            return failure(systemText("read", file, ::GetLastError()));
        }
        if (got == 0) return success();
        for (DWORD written = 0; written < got;) {
            DWORD step = 0;
            if (!::WriteFile(to, buffer.data() + written, got - written, &step, nullptr)) {
                return failure(systemText("write", copyPath, ::GetLastError()));
            }
            written += step;
        }
    }
}

// The file a copy is made from, open with `access` for reading and sharing
// everything, so no reader or writer of the file is in the way. A file that
// is not there is notFound, one the service may not read accessDenied.
Result<UniqueHandle> openCopySource(const std::string& file, DWORD access) {
    UniqueHandle from = own(::CreateFileW(toUtf16(file).c_str(), access,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from) {
        const DWORD error = ::GetLastError();
        if (missing(error)) return failure(ErrorKind::notFound, systemText("open", file, error));
        const ErrorKind kind = error == ERROR_ACCESS_DENIED ? ErrorKind::accessDenied : ErrorKind::other;
        return failure(kind, systemText("open", file, error));
    }
    return from;
}

// A new copy at `copyPath` (the same path as `wideCopy`), shared with no one
// while it is open; a folder the service may not create in is accessDenied.
Result<UniqueHandle> createCopy(const std::wstring& wideCopy, const std::string& copyPath, DWORD access,
                                DWORD attributes) {
    UniqueHandle to = own(::CreateFileW(wideCopy.c_str(), access, 0, nullptr, CREATE_NEW, attributes, nullptr));
    if (!to) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) {
            return failure(ErrorKind::accessDenied, "its folder is not writable by the service (" +
                                                        systemText("create", copyPath, error) + ")");
        }
        return failure(systemText("create", copyPath, error));
    }
    return to;
}

}  // namespace

PathParts splitPath(const std::string& path) {
    const std::size_t end = path.find_last_of("\\/:");
    if (end == std::string::npos) return {std::string(), path};
    return {path.substr(0, end + 1), path.substr(end + 1)};
}

Result<ReplacementTarget> inspectReplacementTarget(const std::string& path) {
    const std::wstring wide = toUtf16(path);
    const DWORD named = ::GetFileAttributesW(wide.c_str());
    if (named == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (missing(error)) return ReplacementTarget{path};
        return failure(systemText("examine", path, error));
    }
    // Opening follows links; only reading attributes, so nobody's sharing
    // is in the way.
    const UniqueHandle handle = own(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        const DWORD error = ::GetLastError();
        if (missing(error)) return ReplacementTarget{path};
        return failure(systemText("open", path, error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handleOf(handle), &info)) return failure(systemText("examine", path, ::GetLastError()));
    ReplacementTarget target;
    target.path = (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? finalPath(handleOf(handle), path) : path;
    target.exists = true;
    target.regularFile = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    target.links = info.nNumberOfLinks;
    target.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return target;
}

Status makeReplacementCopy(const std::string& file, const std::string& copyPath, bool content) {
    Result<UniqueHandle> opened = openCopySource(file, GENERIC_READ | READ_CONTROL);
    if (!opened) return failure(opened);
    const UniqueHandle from = std::move(opened).value();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handleOf(from), &info)) return failure(systemText("examine", file, ::GetLastError()));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return failure(ErrorKind::accessDenied, file + " is not a regular file");
    }

    const std::wstring wideCopy = toUtf16(copyPath);
    const DWORD attributes = (info.dwFileAttributes & carriedAttributes) != 0 ? info.dwFileAttributes & carriedAttributes
                                                                               : FILE_ATTRIBUTE_NORMAL;
    Result<UniqueHandle> created = createCopy(wideCopy, copyPath, GENERIC_WRITE | WRITE_DAC | READ_CONTROL, attributes);
    if (!created) return failure(created);
    UniqueHandle to = std::move(created).value();
    Status filled = copyAccessRules(handleOf(from), handleOf(to), file);
    if (filled && content) filled = copyContent(handleOf(from), handleOf(to), file, copyPath);
    to.reset();
    if (!filled) ::DeleteFileW(wideCopy.c_str());
    return filled;
}

Status flushFile(const std::string& path) {
    const UniqueHandle handle = own(::CreateFileW(toUtf16(path).c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return failure(systemText("open", path, ::GetLastError()));
    if (!::FlushFileBuffers(handleOf(handle))) return failure(systemText("flush", path, ::GetLastError()));
    return success();
}

Status makeWorkingCopy(const std::string& file, const std::string& copyPath) {
    Result<UniqueHandle> opened = openCopySource(file, GENERIC_READ);
    if (!opened) return failure(opened);
    const UniqueHandle from = std::move(opened).value();
    const std::wstring wideCopy = toUtf16(copyPath);
    Result<UniqueHandle> created = createCopy(wideCopy, copyPath, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
    if (!created) return failure(created);
    UniqueHandle to = std::move(created).value();
    const Status filled = copyContent(handleOf(from), handleOf(to), file, copyPath);
    to.reset();
    if (!filled) ::DeleteFileW(wideCopy.c_str());
    return filled;
}

WriteBack writeBack(const std::string& copyPath, const std::string& file) {
    const UniqueHandle from = own(::CreateFileW(toUtf16(copyPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from) return {failure(systemText("open", copyPath, ::GetLastError()))};
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(from), &size)) return {failure(systemText("examine", copyPath, ::GetLastError()))};

    const std::wstring wide = toUtf16(file);
    // The read-only attribute bars writing; it is lifted for the write and
    // put back after it.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !::SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        return {failure(systemText("lift the read-only attribute of", file, ::GetLastError()))};
    }
    struct Restore {
        const std::wstring& path;
        DWORD attributes;
        bool active;
        ~Restore() {
            if (active) ::SetFileAttributesW(path.c_str(), attributes);
        }
    } restore{wide, attributes, readOnly};

    const UniqueHandle to = own(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!to) {
        const DWORD error = ::GetLastError();
        return {failure(error == ERROR_ACCESS_DENIED ? ErrorKind::accessDenied : ErrorKind::other,
                        systemText("open", file, error))};
    }
    // The space first, without moving the end readers see: a full disk
    // shows here, before the first byte changes.
    FILE_ALLOCATION_INFO reserve{};
    reserve.AllocationSize = size;
    LARGE_INTEGER current{};
    if (::GetFileSizeEx(handleOf(to), &current) && size.QuadPart > current.QuadPart &&
        !::SetFileInformationByHandle(handleOf(to), FileAllocationInfo, &reserve, sizeof reserve)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
            return {failure(systemText("reserve space for", file, error))};
        }
    }
    WriteBack done;
    done.touched = true;
    std::array<char, 64 * 1024> buffer;  // 64 KiB a call: few calls for any file, small on the file thread's stack
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handleOf(from), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            done.status = failure(systemText("read", copyPath, ::GetLastError()));
            return done;
        }
        if (got == 0) break;
        for (DWORD written = 0; written < got;) {
            DWORD step = 0;
            if (!::WriteFile(handleOf(to), buffer.data() + written, got - written, &step, nullptr)) {
                done.status = failure(systemText("write", file, ::GetLastError()));
                return done;
            }
            written += step;
        }
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = size;
    if (!::SetFileInformationByHandle(handleOf(to), FileEndOfFileInfo, &end, sizeof end)) {
        done.status = failure(systemText("truncate", file, ::GetLastError()));
        return done;
    }
    if (!::FlushFileBuffers(handleOf(to))) done.status = failure(systemText("flush", file, ::GetLastError()));
    return done;
}

Status renameInFolder(const std::string& from, const std::string& to) {
    if (::MoveFileExW(toUtf16(from).c_str(), toUtf16(to).c_str(), MOVEFILE_WRITE_THROUGH)) return success();
    return failure("rename " + from + " " + to + ": " + errorText(static_cast<int>(::GetLastError())));
}

Status replaceByCopy(const std::string& copyPath, const std::string& file) {
    // One rename, replacing the file, not ReplaceFileW: that one can fail
    // half-way with the file moved aside and the copy not yet in its place.
    if (::MoveFileExW(toUtf16(copyPath).c_str(), toUtf16(file).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return success();
    }
    const DWORD error = ::GetLastError();
    // What another program's open handle without delete sharing gives.
    const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    // A volume that replaces no file by a rename.
    const bool refused = error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SAME_DEVICE;
    return failure(busy ? ErrorKind::temporary : refused ? ErrorKind::unsupported : ErrorKind::other,
                   "rename " + copyPath + " " + file + ": " + errorText(static_cast<int>(error)));
}

Status flushFolderOf(const std::string&) { return success(); }

Status removeFile(const std::string& path) {
    if (::DeleteFileW(toUtf16(path).c_str())) return success();
    const DWORD error = ::GetLastError();
    return failure(missing(error) ? ErrorKind::notFound : ErrorKind::other, systemText("remove", path, error));
}

}  // namespace quorvane::platform
