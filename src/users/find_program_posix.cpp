/*
 * Walks the search path from left to right, testing one candidate file per entry. lookIn yields a
 * candidate's path and file identity, and findProgram carries at most one undecided relative hit
 * forward until a later hit or the path's end settles it.
 */
#include "users/find_program_posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace quorvane::users {

namespace {

struct Hit {
    std::string path;
    dev_t device;
    ino_t inode;
};

std::optional<Hit> lookIn(std::string_view directory, std::string_view name) {
    std::string path(directory);
    // back() needs a non-empty directory; findProgram skips empty entries before calling.
    if (path.back() != '/') path += '/';
    path += name;

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Executable for this process's effective identity, as exec will judge it.
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return std::nullopt;
    return Hit{std::move(path), info.st_dev, info.st_ino};
}

}  // namespace

Result<std::string> findProgram(std::string_view name, std::string_view searchPath) {
    const std::string quoted = "\"" + std::string(name) + "\"";
    const auto refused = [&] {
        return failure("exec: " + quoted + " resolves to a program in a relative PATH entry (refused)");
    };

    // With "bin:/usr/bin", a hit in bin waits here: /usr/bin's hit is returned if it is the same
    // file, otherwise the search is refused.
    std::optional<Hit> relativeHit;
    while (true) {
        const std::size_t colon = searchPath.find(':');
        const std::string_view entry = searchPath.substr(0, colon);
        if (!entry.empty()) {
            if (std::optional<Hit> hit = lookIn(entry, name)) {
                const bool absolute = entry.front() == '/';
                if (!relativeHit) {
                    if (absolute) return std::move(hit->path);
                    relativeHit = std::move(hit);
                } else {
                    // Inode numbers are unique only within one file system, so the device must
                    // match too.
                    const bool same = hit->device == relativeHit->device && hit->inode == relativeHit->inode;
                    if (!same) return refused();
                    if (absolute) return std::move(hit->path);
                    // The same file once more through a relative entry: still undecided.
                }
            }
        }
        // Leave before the cut: npos + 1 wraps to 0, so the last entry would be searched forever.
        if (colon == std::string_view::npos) break;
        searchPath.remove_prefix(colon + 1);
    }
    if (relativeHit) return refused();
    return failure("exec: " + quoted + ": executable file not found in $PATH");
}

Result<std::string> findProgramOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    // A string_view must not be built from a null pointer.
    return findProgram(name, path != nullptr ? path : "");
}

}  // namespace quorvane::users
