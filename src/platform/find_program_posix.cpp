/*
 * Supplies the POSIX side of the program search: splitting the path into entries, testing one
 * entry for a name, and reading PATH. An unset PATH becomes an empty string, which yields no
 * entries.
 */
#include "platform/program_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvane::platform::program_search {

std::vector<Entry> searchEntries(std::string_view searchPath) {
    std::vector<Entry> entries;
    while (true) {
        const std::size_t colon = searchPath.find(':');
        // Without a further colon the count is npos and the rest is taken. "/bin::tools" gives
        // /bin as absolute and tools as relative.
        const std::string_view entry = searchPath.substr(0, colon);
        if (!entry.empty()) entries.push_back({std::string(entry), entry.front() == '/'});
        if (colon == std::string_view::npos) break;
        searchPath.remove_prefix(colon + 1);
    }
    return entries;
}

std::optional<Hit> lookIn(const Entry& entry, std::string_view name) {
    std::string path = entry.directory;
    // back() needs a non-empty directory, which searchEntries ensures by dropping empty entries.
    if (path.back() != '/') path += '/';
    path += name;

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Executable for this process's effective identity, as exec will judge it.
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return std::nullopt;
    return Hit{std::move(path), {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}};
}

std::string environmentSearchPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "";
}

std::string_view searchPathName() { return "$PATH"; }

}  // namespace quorvane::platform::program_search
