// Replacing a file by a finished copy of it: the copy is made beside the file
// with what others rely on (its content, owner, group, mode and extended
// attributes on POSIX systems, POSIX ACLs among them; its attributes and
// access rules on Windows), changed, flushed and renamed over the file, so
// that every reader and every crash sees either the old file or the new one.
// Paths are UTF-8, absolute or relative to the working directory. Safe for
// concurrent use on different files; the steps on one file are the caller's
// to serialise.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace quorvane::platform {

// What a path names, as far as replacing it by a renamed copy goes.
struct ReplacementTarget {
    // The file itself: the path with the symbolic links at its end followed
    // (a link's relative target is taken from the link's folder). The given
    // path when it names no link or the links lead nowhere.
    std::string path;
    bool exists = false;
    bool regularFile = false;
    std::uint64_t links = 0;  // hard links to the file
    // Windows' read-only attribute; always false on POSIX systems, where the
    // mode travels with the copy.
    bool readOnly = false;
    // The file is a mount point of its own (a file bind-mounted into a
    // container) or on another mount than its folder: a rename cannot
    // reach it. Always false on Windows.
    bool ownMount = false;
    // The file's append-only or immutable flag (chattr +a, +i on Linux):
    // nothing may change its content. Always false elsewhere.
    bool appendOnly = false;
    bool immutable = false;
};

// Examines `path` (following symbolic links). A path that names nothing is
// no failure (exists is false); one that cannot be examined (no permission
// on the way, a loop of links) fails with the system's text.
Result<ReplacementTarget> inspectReplacementTarget(const std::string& path);

// The folder part (with its trailing separator) and the name of a path:
// "a/b/c" gives "a/b/" and "c", "c" gives "" and "c". On Windows "\" and a
// drive's "X:" end a folder part too.
struct PathParts {
    std::string folder;
    std::string name;
};
PathParts splitPath(const std::string& path);

// Makes a new file at `copyPath` (which must not exist yet; a name in the
// folder of `file`) holding the content of the regular file `file` and
// carrying its owner, group, mode and extended attributes (POSIX) or its
// attributes and access rules (Windows). With `content` false the copy is
// left empty (a trial of the rest). On failure nothing is left at copyPath.
// Fails with accessDenied when the copy cannot be made to look like the file
// here (the folder is not writable by the service, or the service or the
// file system cannot give it the owner, group, mode or an attribute; the
// text says which), and with kind other when copying itself failed (no space
// left, an input/output error).
Status makeReplacementCopy(const std::string& file, const std::string& copyPath, bool content = true);

// Makes a new file at `copyPath` (which must not exist yet) holding the
// content of the regular file `file`, readable and writable by the service
// alone: a working copy whose content is written back into the file, which
// keeps its own owner, mode and everything else. On failure nothing is left
// at copyPath; kind accessDenied when the folder refuses the new file.
Status makeWorkingCopy(const std::string& file, const std::string& copyPath);

// Writes the whole content of `copyPath` into `file` itself, which keeps its
// identity (its links, its mount, its owner, mode and flags): the space for
// the new content is reserved first, then the content is written from the
// start, the file cut to its length and flushed. Readers may see a mix of
// old and new bytes while it runs. `touched` tells whether a byte of the
// file may have changed: a failure with touched false left the file as it
// was (a full disk is found when the space is reserved).
struct WriteBack {
    Status status = success();
    bool touched = false;
};
WriteBack writeBack(const std::string& copyPath, const std::string& file);

// Renames `from` to `to` in one folder, replacing nothing that exists
// (fails then), and writes the folder to the disk.
Status renameInFolder(const std::string& from, const std::string& to);

// Writes the file's data and its size to the disk (fsync).
Status flushFile(const std::string& path);

// Renames `copyPath` over `file` in one step, so that anyone opening `file`
// gets the old file or the new one, never neither (POSIX rename; Windows
// MoveFileExW, replacing and written through). On failure both stay as they
// were; kind temporary when another program holds `file` open without
// sharing it (Windows), which is worth another try after a pause; kind
// unsupported when the system refuses to replace this file by a rename at
// all (a mount point: "device or resource busy"; a volume that refuses the
// replacement), so that its content must be written back instead.
Status replaceByCopy(const std::string& copyPath, const std::string& file);

// Writes the folder holding `path` to the disk, so that a rename in it
// survives a crash (POSIX fsync of the folder). Nothing to do on Windows,
// where the rename is written through.
Status flushFolderOf(const std::string& path);

// Removes the file at `path` (never a folder); notFound when there is none.
Status removeFile(const std::string& path);

}  // namespace quorvane::platform
