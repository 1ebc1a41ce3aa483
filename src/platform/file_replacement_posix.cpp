#include "platform/file_replacement.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/system.hpp"
#include "platform/handle.hpp"

namespace quorvane::platform {

namespace {

// More links than this in a row is a loop, as the kernel itself judges.
constexpr int maxLinksFollowed = 40;

// What statx tells of mounts, for C libraries whose headers predate it.
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

// The file flags (chattr) a copy carries: what their owner may set, less
// append-only and immutable (a file with either is never changed), plus
// no-copy-on-write. Others the file system keeps for itself (extents,
// inline data) are the copy's own.
constexpr unsigned carriedFlags = (FS_FL_USER_MODIFIABLE | FS_NOCOW_FL) & ~(FS_APPEND_FL | FS_IMMUTABLE_FL);

// The file's flags; 0 where the file system keeps none.
unsigned fileFlags(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return 0;
    return static_cast<unsigned>(flags);
}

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
    std::array<char, 64 * 1024> buffer;  // 64 KiB a call: few calls for any file, small on the file thread's stack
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
    // Before the content: compression applies to what is written after it.
    if (const unsigned wanted = fileFlags(from) & carriedFlags; wanted != (fileFlags(to) & carriedFlags)) {
        int flags = 0;
        if (::ioctl(to, FS_IOC_GETFLAGS, &flags) != 0) {
            return carryFailure("its file flags", "getflags", copyPath, errno == ENOTTY ? EOPNOTSUPP : errno);
        }
        flags = static_cast<int>((static_cast<unsigned>(flags) & ~carriedFlags) | wanted);
        if (::ioctl(to, FS_IOC_SETFLAGS, &flags) != 0) {
            return carryFailure("its file flags", "setflags", copyPath, errno == ENOTTY ? EOPNOTSUPP : errno);
        }
        // Some file systems take a flag they do not keep.
        if ((fileFlags(to) & carriedFlags) != wanted) {
            return failure(ErrorKind::accessDenied, "its file flags cannot be given to a copy");
        }
    }
    if (!content) return success();
    return copyContent(from, to, file, copyPath);
}

// Copies `file` to a new `copyPath` that no one else can open meanwhile,
// through `fill(from, original, to)` (the open file, what fstat told of it,
// the new copy); on any failure the copy is gone again. A file that is not
// there is notFound; one that is no regular file, or a folder the service
// may not create in, is accessDenied.
template <class Fill>
Status makeCopy(const std::string& file, const std::string& copyPath, Fill fill) {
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

    // 0600 until `fill` sets another mode: the copy never shows more than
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
    Status filled = fill(from, original, to);
    // close can report a failed write-back (NFS).
    if (filled && ::close(static_cast<int>(copy.release())) != 0) filled = failure(systemText("close", copyPath, errno));
    if (!filled) {
        copy.reset();
        ::unlink(copyPath.c_str());
    }
    return filled;
}

// Whether the file at `path` (no link) is on another mount than its folder,
// or a mount point itself.
bool onAMountOfItsOwn(const std::string& path, const struct stat& info) {
    struct statx file {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &file) == 0) {
        if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
            return true;
        }
    }
    std::string folder = splitPath(path).folder;
    if (folder.empty()) folder = ".";
    struct statx parent {};
    if ((file.stx_mask & STATX_MNT_ID) != 0 &&
        ::statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &parent) == 0 && (parent.stx_mask & STATX_MNT_ID) != 0) {
        return file.stx_mnt_id != parent.stx_mnt_id;
    }
    // Kernels before 5.8 tell no mount: another device at least is another
    // mount.
    struct stat folderInfo {};
    return ::stat(folder.c_str(), &folderInfo) == 0 && folderInfo.st_dev != info.st_dev;
}

// The append-only and immutable flags of a regular file.
void readChangeFlags(const std::string& path, ReplacementTarget& target) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return;
    const UniqueHandle handle(fd);
    const unsigned flags = fileFlags(fd);
    target.appendOnly = (flags & FS_APPEND_FL) != 0;
    target.immutable = (flags & FS_IMMUTABLE_FL) != 0;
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
            ReplacementTarget target{current, true, S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_nlink)};
            if (target.regularFile) {
                target.ownMount = onAMountOfItsOwn(current, info);
                readChangeFlags(current, target);
            }
            return target;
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
    return makeCopy(file, copyPath, [&](int from, const struct stat& original, int to) {
        return fillCopy(from, original, to, file, copyPath, content);
    });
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

Status makeWorkingCopy(const std::string& file, const std::string& copyPath) {
    return makeCopy(file, copyPath, [&](int from, const struct stat&, int to) {
        // Whatever a default ACL of the folder grants: the hashes are the
        // service's alone here.
        return ::fchmod(to, 0600) == 0 ? copyContent(from, to, file, copyPath)
                                       : Status(failure(systemText("chmod", copyPath, errno)));
    });
}

WriteBack writeBack(const std::string& copyPath, const std::string& file) {
    const int from = ::open(copyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (from < 0) return {failure(systemText("open", copyPath, errno))};
    const UniqueHandle source(from);
    struct stat copyInfo {};
    if (::fstat(from, &copyInfo) != 0) return {failure(systemText("stat", copyPath, errno))};
    const int to = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (to < 0) return {copyFailure("open", file, errno)};
    UniqueHandle target(to);
    struct stat fileInfo {};
    if (::fstat(to, &fileInfo) != 0) return {failure(systemText("stat", file, errno))};
    if (!S_ISREG(fileInfo.st_mode)) return {failure(ErrorKind::accessDenied, file + " is not a regular file")};

    const off_t size = copyInfo.st_size;
    // The blocks are reserved without changing the size readers see, so a
    // full disk shows here, before the first byte changes. A file system
    // that cannot reserve (an old NFS) is written without.
    if (size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS &&
        errno != EINVAL) {
        return {failure(systemText("reserve space for", file, errno))};
    }
    WriteBack done;
    done.touched = true;
    std::array<char, 64 * 1024> buffer;  // 64 KiB a call: few calls for any file, small on the file thread's stack
    for (off_t at = 0; at < size;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            done.status = failure(systemText("read", copyPath, n < 0 ? errno : EIO));
            return done;
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::pwrite(to, buffer.data() + written, static_cast<std::size_t>(n - written), at + written);
            if (w < 0) {
                if (errno == EINTR) continue;
                done.status = failure(systemText("write", file, errno));
                return done;
            }
            written += w;
        }
        at += n;
    }
    if (::ftruncate(to, size) != 0) {
        done.status = failure(systemText("truncate", file, errno));
        return done;
    }
    while (::fsync(to) != 0) {
        if (errno != EINTR) {
            done.status = failure(systemText("fsync", file, errno));
            return done;
        }
    }
    if (::close(static_cast<int>(target.release())) != 0) done.status = failure(systemText("close", file, errno));
    return done;
}

Status renameInFolder(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without RENAME_NOREPLACE: the name is a new random
        // one, so a plain rename replaces nothing either.
        if (errno != EINVAL || ::rename(from.c_str(), to.c_str()) != 0) {
            return failure("rename " + from + " " + to + ": " + errorText(errno));
        }
    }
    return flushFolderOf(to);
}

Status replaceByCopy(const std::string& copyPath, const std::string& file) {
    if (::rename(copyPath.c_str(), file.c_str()) != 0) {
        // EBUSY: the file is a mount point; EXDEV: on another mount than
        // its folder; EPERM, EACCES: a sticky folder or a rule that allows
        // writing the file but not replacing it.
        const int error = errno;
        const bool refused = error == EBUSY || error == EXDEV || error == EPERM || error == EACCES;
        return failure(refused ? ErrorKind::unsupported : ErrorKind::other,
                       "rename " + copyPath + " " + file + ": " + errorText(error));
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
