#include "platform/file_replacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/error_text.hpp"
#include "platform/handle.hpp"

namespace quorvane::platform {

namespace {

// More links than this in a row is a loop, as the kernel itself judges.
constexpr int maxLinksFollowed = 40;

std::string systemText(std::string_view step, const std::string& path, int error) {
    return std::string(step) + " " + path + ": " + errorText(error);
}

// Refusals of this kind come from the folder's or the file system's rules,
// not from the change itself: running in place does not depend on them.
bool refusedByRules(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENOTSUP || error == EOPNOTSUPP;
}

Failure copyFailure(std::string_view step, const std::string& path, int error) {
    return failure(refusedByRules(error) ? ErrorKind::accessDenied : ErrorKind::other, systemText(step, path, error));
}

// A refusal names what the copy cannot carry; any other failure is the
// system call's own.
Failure carryFailure(std::string_view what, std::string_view step, const std::string& path, int error) {
    if (!refusedByRules(error)) return failure(systemText(step, path, error));
    return failure(ErrorKind::accessDenied,
                   std::string(what) + " cannot be given to a copy (" + systemText(step, path, error) + ")");
}

int fdOf(const UniqueHandle& handle) { return static_cast<int>(handle.get()); }

// A file's extended attribute names (an empty list where the file system
// keeps none), or the errno of the failure.
std::optional<std::vector<std::string>> attributeNames(int fd, int& error) {
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP || errno == EOPNOTSUPP) return std::vector<std::string>{};
            error = errno;
            return std::nullopt;
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;  // grew in between
        if (got < 0) {
            error = errno;
            return std::nullopt;
        }
        list.resize(static_cast<std::size_t>(got));
        break;
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::find(list.begin() + static_cast<std::ptrdiff_t>(at), list.end(), '\0') - list.begin();
        if (end > at) names.emplace_back(list.data() + at, end - at);
        at = end + 1;
    }
    return names;
}

// The attribute's value; nullopt with error ENODATA when it is absent.
std::optional<std::string> attributeValue(int fd, const std::string& name, int& error) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            error = errno;
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) {
            error = errno;
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
}

// Makes the copy's extended attributes those of the file: the POSIX ACL
// (system.posix_acl_access) among them, and without what the copy may have
// inherited from the folder's default ACL that the file lacks. Attributes
// the copy already has with the same value (a security label given by the
// folder) are left alone, so no right is needed to set them.
Status copyAttributes(int from, int to, const std::string& file, const std::string& copyPath) {
    int error = 0;
    const auto wanted = attributeNames(from, error);
    if (!wanted) return carryFailure("its extended attributes", "listxattr", file, error);
    const auto present = attributeNames(to, error);
    if (!present) return carryFailure("its extended attributes", "listxattr", copyPath, error);

    for (const std::string& name : *present) {
        if (std::find(wanted->begin(), wanted->end(), name) != wanted->end()) continue;
        if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
            return carryFailure("the lack of the extended attribute " + name, "removexattr", copyPath, errno);
        }
    }
    for (const std::string& name : *wanted) {
        const auto value = attributeValue(from, name, error);
        if (!value) {
            if (error == ENODATA) continue;  // removed meanwhile
            return carryFailure("its extended attribute " + name, "getxattr", file, error);
        }
        const auto has = attributeValue(to, name, error);
        if (has && *has == *value) continue;
        if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
            return carryFailure("its extended attribute " + name, "setxattr", copyPath, errno);
        }
    }
    return success();
}

Status copyContent(int from, int to, const std::string& file, const std::string& copyPath) {
    // copy_file_range shares blocks where the file system can and spares the
    // trip through user space elsewhere; some file systems refuse it.
    // Both offsets move with what was copied, so reading goes on from there.
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
        if (n == 0) return success();
        if (n > 0 || errno == EINTR) continue;
        // EPERM: a system call filter (systemd's SystemCallFilter) that does
        // not know it.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOTSUP ||
            errno == EPERM) {
            break;
        }
        return failure(systemText("write", copyPath, errno));
    }
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0) return success();
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(systemText("read", file, errno));
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(to, buffer.data() + written, static_cast<std::size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR) continue;
                return failure(systemText("write", copyPath, errno));
            }
            written += w;
        }
    }
}

// Everything of makeReplacementCopy after the copy has been created.
Status fillCopy(int from, const struct stat& original, int to, const std::string& file, const std::string& copyPath,
                bool content) {
    struct stat made {};
    if (::fstat(to, &made) != 0) return failure(systemText("stat", copyPath, errno));
    // As the owner the service may give its own file to a group it belongs
    // to; only root may give it to another owner.
    if ((made.st_uid != original.st_uid || made.st_gid != original.st_gid) &&
        ::fchown(to, original.st_uid, original.st_gid) != 0) {
        return carryFailure("its owner or group", "chown", copyPath, errno);
    }
    if (Status copied = copyAttributes(from, to, file, copyPath); !copied) return copied;
    // After the attributes: setting an ACL rewrites the group bits of the
    // mode, and the mode set last carries the file's own.
    const mode_t mode = original.st_mode & 07777;
    if (::fchmod(to, mode) != 0) return carryFailure("its mode", "chmod", copyPath, errno);
    if (::fstat(to, &made) != 0) return failure(systemText("stat", copyPath, errno));
    // The kernel drops a set-group-ID bit it will not grant rather than fail.
    if (made.st_uid != original.st_uid || made.st_gid != original.st_gid || (made.st_mode & 07777) != mode) {
        return failure(ErrorKind::accessDenied, "its owner, group or mode cannot be given to a copy");
    }
    if (!content) return success();
    return copyContent(from, to, file, copyPath);
}

}  // namespace

PathParts splitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

Result<ReplacementTarget> inspectReplacementTarget(const std::string& path) {
    if (path.find('\0') != std::string::npos) return failure(systemText("lstat", path, EINVAL));
    std::string current = path;
    for (int followed = 0; followed <= maxLinksFollowed; ++followed) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return ReplacementTarget{path};
            return failure(systemText("lstat", current, errno));
        }
        if (!S_ISLNK(info.st_mode)) {
            return ReplacementTarget{current, true, S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_nlink)};
        }
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
            if (n < 0) return failure(systemText("readlink", current, errno));
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        current = target.starts_with('/') ? target : splitPath(current).folder + target;
    }
    return failure(systemText("lstat", path, ELOOP));
}

Status makeReplacementCopy(const std::string& file, const std::string& copyPath, bool content) {
    if (file.find('\0') != std::string::npos || copyPath.find('\0') != std::string::npos) {
        return failure(systemText("open", file, EINVAL));
    }
    // Without O_NONBLOCK a FIFO put in the file's place would hold the thread.
    const int from = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (from < 0) {
        if (errno == ENOENT) return failure(ErrorKind::notFound, systemText("open", file, errno));
        return copyFailure("open", file, errno);
    }
    const UniqueHandle source(from);
    struct stat original {};
    if (::fstat(from, &original) != 0) return failure(systemText("stat", file, errno));
    if (!S_ISREG(original.st_mode)) return failure(ErrorKind::accessDenied, file + " is not a regular file");

    // 0600 until the file's own mode is set: the copy never shows more than
    // the file does, whatever the folder's default ACL would grant.
    const int to = ::open(copyPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (to < 0) {
        if (refusedByRules(errno)) {
            return failure(ErrorKind::accessDenied, "its folder is not writable by the service (" +
                                                        systemText("create", copyPath, errno) + ")");
        }
        return failure(systemText("create", copyPath, errno));
    }
    UniqueHandle copy(to);
    Status filled = fillCopy(from, original, to, file, copyPath, content);
    // close can report a failed write-back (NFS).
    if (filled && ::close(static_cast<int>(copy.release())) != 0) filled = failure(systemText("close", copyPath, errno));
    if (!filled) {
        copy.reset();
        ::unlink(copyPath.c_str());
    }
    return filled;
}

Status flushFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return failure(systemText("open", path, errno));
    const UniqueHandle handle(fd);
    while (::fsync(fdOf(handle)) != 0) {
        if (errno != EINTR) return failure(systemText("fsync", path, errno));
    }
    return success();
}

Status replaceByCopy(const std::string& copyPath, const std::string& file) {
    if (::rename(copyPath.c_str(), file.c_str()) != 0) {
        return failure("rename " + copyPath + " " + file + ": " + errorText(errno));
    }
    return success();
}

Status flushFolderOf(const std::string& path) {
    std::string folder = splitPath(path).folder;
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure(systemText("open", folder, errno));
    const UniqueHandle handle(fd);
    while (::fsync(fdOf(handle)) != 0) {
        if (errno == EINTR) continue;
        // A file system that cannot flush a folder has nothing more to write.
        if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP) break;
        return failure(systemText("fsync", folder, errno));
    }
    return success();
}

Status removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        return failure(errno == ENOENT ? ErrorKind::notFound : ErrorKind::other, systemText("remove", path, errno));
    }
    return success();
}

}  // namespace quorvane::platform
