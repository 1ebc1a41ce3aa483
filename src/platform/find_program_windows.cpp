#include "platform/program_search.hpp"

#include <windows.h>

#include "common/ascii.hpp"
#include "platform/utf16_windows.hpp"

namespace quorvane::platform::program_search {

namespace {

// The variable's value, or nothing when it is not defined at all (an empty
// value is defined).
std::optional<std::wstring> environmentVariable(const wchar_t* name) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\..." and "\\server\share\..." name the same place from any working
// directory; "C:dir", "\dir" and "dir" do not.
bool isAbsolute(std::string_view directory) {
    const bool drive = directory.size() >= 3 &&
                       ((directory[0] >= 'A' && directory[0] <= 'Z') || (directory[0] >= 'a' && directory[0] <= 'z')) &&
                       directory[1] == ':' && isSeparator(directory[2]);
    const bool unc = directory.size() >= 2 && isSeparator(directory[0]) && isSeparator(directory[1]);
    return drive || unc;
}

// The executable extensions in order, lower case, each with its dot.
std::vector<std::string> executableExtensions() {
    const std::optional<std::wstring> variable = environmentVariable(L"PATHEXT");
    const std::string list = variable ? toUtf8(*variable) : std::string();
    std::vector<std::string> extensions;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        std::string extension = list.substr(start, end - start);
        if (!extension.empty()) {
            if (extension.front() != '.') extension.insert(0, ".");
            extensions.push_back(asciiLowered(extension));
        }
        start = end + 1;
    }
    if (extensions.empty()) extensions = {".com", ".exe", ".bat", ".cmd"};
    return extensions;
}

// A file (not a directory) at `path`, and which file it is.
std::optional<FileIdentity> identify(const std::string& path) {
    const std::wstring wide = toUtf16(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    const HANDLE handle = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::vector<Entry> searchEntries(std::string_view searchPath) {
    std::vector<Entry> entries;
    // The working directory comes first, as the Windows shell searches it,
    // unless the environment opts out; it is never absolute.
    if (!environmentVariable(L"NoDefaultCurrentDirectoryInExePath")) entries.push_back({".", false});
    // Entries are separated by ";"; quotes are removed, and a ";" between
    // them belongs to the entry.
    std::string entry;
    bool quoted = false;
    const auto finish = [&] {
        if (!entry.empty()) entries.push_back({entry, isAbsolute(entry)});
        entry.clear();
    };
    for (const char c : searchPath) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            finish();
        } else {
            entry.push_back(c);
        }
    }
    finish();
    return entries;
}

std::optional<Hit> lookIn(const Entry& entry, std::string_view name) {
    std::string base = entry.directory;
    if (!isSeparator(base.back())) base += '\\';
    base += name;
    // The name is tried with each extension, never bare.
    for (const std::string& extension : executableExtensions()) {
        std::string path = base + extension;
        if (std::optional<FileIdentity> identity = identify(path)) return Hit{std::move(path), *identity};
    }
    return std::nullopt;
}

std::string environmentSearchPath() {
    const std::optional<std::wstring> path = environmentVariable(L"PATH");
    return path ? toUtf8(*path) : std::string();
}

std::string_view searchPathName() { return "%PATH%"; }

}  // namespace quorvane::platform::program_search
