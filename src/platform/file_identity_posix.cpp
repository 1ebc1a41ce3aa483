/*
 * Builds a file's identity from one fstat of its open handle, so a replacement at its path cannot
 * mix two files' fields.
 */
#include "platform/file_identity.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/error_text.hpp"

namespace quorvane::platform {

namespace {

// 2 s and 5 ns give 2,000,000,005 ns.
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
    // Programs can set the modification time back, but not this one directly.
    identity.changed = sinceEpoch(info.st_ctim);
    return identity;
}

}  // namespace quorvane::platform
