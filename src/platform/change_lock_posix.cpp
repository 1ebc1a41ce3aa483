#include "platform/change_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_text.hpp"

namespace quorvane::platform {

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

}  // namespace quorvane::platform
