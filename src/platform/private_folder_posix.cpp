#include "platform/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error_text.hpp"
#include "platform/handle.hpp"

namespace quorvane::platform {

namespace {

std::string systemText(const char* step, const std::string& path, int error) {
    return std::string(step) + " " + path + ": " + errorText(error);
}

// Empties the open folder `fd` (taken over) and everything below it.
bool emptyFolder(int fd) {
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return false;
    }
    bool emptied = true;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) {
            emptied = false;
            continue;
        }
        const int inner = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0 || !emptyFolder(inner) || ::unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0) emptied = false;
    }
    ::closedir(listing);
    return emptied;
}

}  // namespace

Status makePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return success();
    const int error = errno;
    if (error != EEXIST) {
        const bool refused = error == EACCES || error == EPERM || error == EROFS;
        return failure(refused ? ErrorKind::accessDenied : ErrorKind::other, systemText("mkdir", path, error));
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return failure(systemText("stat", path, errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return failure(ErrorKind::accessDenied, path + " is not a folder of the service's own");
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        return failure(systemText("chmod", path, errno));
    }
    return success();
}

Status removeFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return failure(errno == ENOENT ? ErrorKind::notFound : ErrorKind::other, systemText("open", path, errno));
    }
    if (!emptyFolder(fd)) return failure("remove " + path + ": not everything in it could be removed");
    if (::rmdir(path.c_str()) != 0) return failure(systemText("remove", path, errno));
    return success();
}

}  // namespace quorvane::platform
