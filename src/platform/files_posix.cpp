#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/handle.hpp"
#include "platform/system.hpp"

namespace quorvane::platform {

// --- Reading files and folders.

namespace {

int fdOf(const File& file) { return static_cast<int>(file.nativeHandle()); }

ErrorKind kindOf(int error) {
    if (error == ENOENT) return ErrorKind::notFound;
    if (error == ENOTDIR) return ErrorKind::notADirectory;
    if (error == EACCES || error == EPERM) return ErrorKind::accessDenied;
    return ErrorKind::other;
}

Failure openFailure(int error) { return failure(kindOf(error), errorText(error)); }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<File> openFile(const std::string& path, OpenFor purpose) {
    // open(2) would stop at an embedded NUL and open a file nobody named.
    if (path.find('\0') != std::string::npos) return openFailure(EINVAL);
    // O_NONBLOCK only matters for a FIFO or a device, whose open would
    // otherwise wait (for a writer, a carrier) and hold a server thread
    // indefinitely; a FIFO without a writer then opens and reads as ended.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return openFailure(errno);
    UniqueHandle handle(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return openFailure(errno);
    const FileStatus status{S_ISDIR(info.st_mode), S_ISREG(info.st_mode), static_cast<std::int64_t>(info.st_size),
                            static_cast<std::int64_t>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec};
    // A regular file is read as always (the flag is meant to have no effect
    // there, but need not on every file system); anything else goes on
    // reading without waiting.
    if (purpose == OpenFor::reading && status.isRegular) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return openFailure(errno);
    }
    return File(std::move(handle), status);
}

Result<std::size_t> File::read(std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(fdOf(*this), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return failure(ErrorKind::temporary, errorText(errno));
        return failure(errorText(errno));
    }
}

Result<std::size_t> File::readAt(std::span<char> buffer, std::uint64_t offset) const {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n = ::pread(fdOf(*this), buffer.data() + filled, buffer.size() - filled,
                                  static_cast<off_t>(offset + filled));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (filled > 0) break;
            return failure(errorText(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

Result<std::vector<DirectoryEntry>> readDirectory(const File& directory) {
    // fdopendir takes over the descriptor it is given, so it gets a copy.
    const int copy = ::fcntl(fdOf(directory), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return failure(errorText(errno));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        const int error = errno;
        ::close(copy);
        return failure(errorText(error));
    }
    ::rewinddir(dir.get());

    std::vector<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return failure(errorText(errno));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;

        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // Some file systems do not report the type while listing.
            struct stat info {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // removed while listing
                return failure(errorText(errno));
            }
            isDirectory = S_ISDIR(info.st_mode);
        }
        entries.push_back({std::string(name), isDirectory});
    }
    return entries;
}

// --- A file's identity.

namespace {

std::chrono::nanoseconds sinceEpoch(const timespec& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace

Result<FileIdentity> identityOf(const File& file) {
    struct stat info {};
    if (::fstat(static_cast<int>(file.nativeHandle()), &info) != 0) return failure(errorText(errno));
    FileIdentity identity;
    identity.volume = static_cast<std::uint64_t>(info.st_dev);
    identity.fileLow = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::int64_t>(info.st_size);
    identity.modified = sinceEpoch(info.st_mtim);
    identity.changed = sinceEpoch(info.st_ctim);
    return identity;
}

// --- The change lock.

namespace {

// A rename over the file between the open and the lock can repeat, but not
// forever.
constexpr int lockTries = 100;

std::string systemText(const char* step, const std::string& path, int error) {
    return std::string(step) + " " + path + ": " + errorText(error);
}

}  // namespace

Result<UniqueHandle> tryLockForChange(const std::string& file) {
    for (int attempt = 0; attempt < lockTries; ++attempt) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) return UniqueHandle();
            return failure(systemText("open", file, errno));
        }
        UniqueHandle handle(fd);
        int locked = ::flock(fd, LOCK_EX | LOCK_NB);
        if (locked != 0 && errno == EBADF) {
            // NFS takes flock as a byte-range lock, whose exclusive kind
            // wants a descriptor open for writing.
            fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd < 0) return failure(systemText("open", file, errno));
            handle = UniqueHandle(fd);
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        }
        if (locked != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR) {
                return failure(ErrorKind::temporary, "another change of " + file + " holds its lock");
            }
            return failure(systemText("lock", file, errno));
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0) return failure(systemText("stat", file, errno));
        if (::stat(file.c_str(), &named) != 0) {
            if (errno == ENOENT) return UniqueHandle();
            return failure(systemText("stat", file, errno));
        }
        if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return handle;
    }
    return failure(ErrorKind::temporary, "the file " + file + " is replaced over and over");
}

// --- Private folders.

namespace {

// `path` opened as a folder: O_NOFOLLOW, so a link put in the folder's place
// is refused, never followed to be emptied. notFound when nothing is there.
Result<int> openFolderItself(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return failure(errno == ENOENT ? ErrorKind::notFound : ErrorKind::other, systemText("open", path, errno));
    }
    return fd;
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
    const Result<int> fd = openFolderItself(path);
    if (!fd) return failure(fd);
    if (!emptyFolder(*fd)) return failure("remove " + path + ": not everything in it could be removed");
    if (::rmdir(path.c_str()) != 0) return failure(systemText("remove", path, errno));
    return success();
}

Status emptyFolder(const std::string& path) {
    const Result<int> fd = openFolderItself(path);
    if (!fd) return failure(fd);
    if (!emptyFolder(*fd)) return failure("empty " + path + ": not everything in it could be removed");
    return success();
}

// --- Closing a handle.

void closeHandle(NativeHandle handle) { ::close(static_cast<int>(handle)); }

}  // namespace quorvane::platform
