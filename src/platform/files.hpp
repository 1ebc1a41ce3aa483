// Files and folders: reading a file, what tells one state of a file from
// another, the lock for one change of a password file, and the service's
// private folders. Replacing a file by a finished copy is file_replacement.hpp.
// Each part below says how it may be used concurrently.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/handle.hpp"

namespace quorvane::platform {

// --- Reading files and folders.
// Reading files: opening one read-only with what is known of it at that
// moment, reading it in order or at an offset, and listing a directory. Each
// File is one open handle; distinct Files are safe to use concurrently, one
// File from one thread at a time (readAt alone may be called from several).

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

// --- A file's identity.
// What tells one state of a file from another without reading it: which file
// it is, its size and its times, taken from an open handle. Two identities
// are equal only when every field is, so a file replaced (renamed over),
// resized, written to or touched no longer matches; a change within one tick
// of the file system's clock may leave them all unchanged, which is why
// `changed` is exposed for callers to judge how settled the file was.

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

// --- The change lock.
// The lock every Quorvane takes for one change of a password file, so that
// two services on one file (a rolling update, a second unit started by hand)
// make their changes one after the other and never touch each other's
// working copies. An exclusive advisory lock: on the file itself on POSIX
// systems (flock), on a lock file beside it (".NAME.lock") on Windows
// (LockFileEx), where a lock on the file would bar readers. htpasswd run by
// hand takes no such lock. Safe for concurrent use on any files.

// Takes the lock for the file at `file` (links followed, see
// inspectReplacementTarget) without waiting: the handle that holds it (the
// lock ends when it closes), an empty handle when there is nothing to lock
// (no file exists), or a failure: kind temporary when another process holds
// the lock now, which is worth another try after a pause. A lock on the file
// itself is checked to still be on the file the path names; one taken on a
// file a rename has just replaced is taken again on the new one.
Result<UniqueHandle> tryLockForChange(const std::string& file);

// --- Private folders.
// Folders of the service's own beside the password file or in its working
// folder: for working copies of the file and for the temporary files of the
// program that changes one. Paths are UTF-8. Safe for concurrent use.

// Makes the folder at `path` open to the service alone (0700 on POSIX
// systems; on Windows the folder's inherited access rules). An existing
// folder is taken when it is the service's own and no link; it is made
// 0700 then. Fails with accessDenied when the parent folder refuses it.
Status makePrivateFolder(const std::string& path);

// Removes the folder at `path` with everything in it (a link in it is
// removed, not followed); notFound when there is none.
Status removeFolder(const std::string& path);

// Removes everything in the folder at `path` (a link in it is removed, not
// followed) and leaves the folder, empty, in place; notFound when there is
// none, and a failure when `path` is a link or something in it stays.
Status emptyFolder(const std::string& path);

}  // namespace quorvane::platform
