// What tells one state of a file from another without reading it: which file
// it is, its size and its times, taken from an open handle. Two identities
// are equal only when every field is, so a file replaced (renamed over),
// resized, written to or touched no longer matches; a change within one tick
// of the file system's clock may leave them all unchanged, which is why
// `changed` is exposed for callers to judge how settled the file was.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/result.hpp"
#include "platform/file.hpp"

namespace quorvane::platform {

struct FileIdentity {
    std::uint64_t volume = 0;      // the device (POSIX) or the volume's serial number (Windows)
    std::uint64_t fileHigh = 0;    // the file's number on its volume: the inode (POSIX, high half
    std::uint64_t fileLow = 0;     //   zero) or the 128-bit file ID (Windows)
    std::int64_t size = 0;
    std::chrono::nanoseconds modified{0};  // last write, since the Unix epoch, UTC, as finely as the system keeps it
    std::chrono::nanoseconds changed{0};   // last status change (a write, a rename, a new mode or time), likewise

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the open file as it is now, asked of its handle (fstat;
// GetFileInformationByHandleEx). Fails with the system's error text, or
// with ErrorKind::unsupported where the file system keeps no status-change
// time (FAT on Windows).
Result<FileIdentity> identityOf(const File& file);

}  // namespace quorvane::platform
