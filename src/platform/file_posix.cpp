#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/error_text.hpp"

namespace quorvane::platform {

namespace {

int fdOf(const File& file) { return static_cast<int>(file.nativeHandle()); }

ErrorKind kindOf(int error) {
    if (error == ENOENT) return ErrorKind::notFound;
    if (error == ENOTDIR) return ErrorKind::notADirectory;
    if (error == EACCES || error == EPERM) return ErrorKind::accessDenied;
    return ErrorKind::other;
}

Failure openFailure(int error) { return failure(kindOf(error), errorText(error)); }

// closedir also closes the descriptor the stream took over, so the copy made in readDirectory
// needs no close of its own once fdopendir has succeeded.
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
    // pread may return less than asked, so the rest is requested further on: with 10000 bytes
    // wanted at offset 4096 and 6000 read, the next call asks for 4000 at 10096. A result shorter
    // than the buffer means the file ended or a later call failed.
    while (filled < buffer.size()) {
        const ssize_t n = ::pread(fdOf(*this), buffer.data() + filled, buffer.size() - filled,
                                  static_cast<off_t>(offset + filled));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already read are handed over rather than lost to the error.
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
        // Saved first, because close may overwrite errno. After a failed fdopendir the copy still
        // belongs to this function.
        const int error = errno;
        ::close(copy);
        return failure(errorText(error));
    }
    ::rewinddir(dir.get());

    std::vector<DirectoryEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, and it
        // is left unchanged at the end.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return failure(errorText(errno));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;

        // A symbolic link has its own type here and so does not count as a directory;
        // AT_SYMLINK_NOFOLLOW below keeps that answer the same.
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

}  // namespace quorvane::platform
