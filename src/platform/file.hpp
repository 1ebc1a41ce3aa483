// Reading files: opening one read-only with what is known of it at that
// moment, reading it in order or at an offset, and listing a directory. Each
// File is one open handle; distinct Files are safe to use concurrently, one
// File from one thread at a time (readAt alone may be called from several).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/handle.hpp"

namespace quorvane::platform {

struct FileStatus {
    bool isDirectory = false;
    bool isRegular = false;  // a plain file on disk: no FIFO, device or directory
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;  // since the Unix epoch, UTC
    long modifiedNanoseconds = 0;
};

// What kind of open failure it was, for callers that answer differently.
enum class OpenFor {
    // A file to read through. A directory may open here and then fail at the
    // first read (POSIX) or fail to open (Windows); each reports its step.
    // Neither the open nor a read ever waits: a FIFO without a writer opens
    // and reads as empty, and a read of a FIFO or pipe that would wait for
    // data fails with ErrorKind::temporary instead.
    reading,
    // A file or a directory to serve. The open never waits (a FIFO without a
    // writer does not hold the thread).
    serving,
};

class File {
public:
    File() = default;
    File(UniqueHandle handle, FileStatus status) : handle_(std::move(handle)), status_(status) {}

    bool isOpen() const { return static_cast<bool>(handle_); }
    // Taken when the file was opened.
    const FileStatus& status() const { return status_; }

    // Reads the next bytes, up to buffer.size(); 0 at the end. Fails with the
    // system's error text (of kind temporary when the read would wait, see
    // OpenFor::reading).
    Result<std::size_t> read(std::span<char> buffer);
    // Reads up to buffer.size() bytes from `offset`; fewer only at the end.
    // Fails with the system's error text.
    Result<std::size_t> readAt(std::span<char> buffer, std::uint64_t offset) const;

    NativeHandle nativeHandle() const { return handle_.get(); }

private:
    UniqueHandle handle_;
    FileStatus status_;
};

// Opens `path` (UTF-8; absolute, or relative to the working directory)
// read-only, never inherited by a started program. Fails with the system's
// text and a kind: notFound (no such file, or no such folder on the way),
// notADirectory (the path runs through something that is no folder),
// accessDenied, or other. A path holding a NUL byte names nothing and fails
// as other.
Result<File> openFile(const std::string& path, OpenFor purpose);

struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;  // a symbolic link counts as what it is, not what it names
};

// The entries of the open directory `directory` ("." and ".." left out), in
// no particular order. Fails with the system's error text.
Result<std::vector<DirectoryEntry>> readDirectory(const File& directory);

}  // namespace quorvane::platform
