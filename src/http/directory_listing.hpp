// The HTML page that stands for a directory without an index page: one link
// per entry, sorted by name. Safe for concurrent use; each call reads its own
// directory handle.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"

namespace quorvane::http {

struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;  // a symbolic link counts as what it is, not what it names
};

// Reads the entries of the open directory `directoryFd` ("." and ".." left
// out). The descriptor stays open and owned by the caller; its read position
// moves. Fails with the system's error text when the directory cannot be read.
Result<std::vector<DirectoryEntry>> readDirectoryEntries(int directoryFd);

// The listing page: a doctype, a viewport line and a <pre> block with one
// `<a href="URL">NAME</a>` line per entry in byte order of the names, where
// directories get a trailing "/" in both, URL is the name escaped as a
// relative URL path ("?" and "#" included, so they stay part of the name) and
// NAME is HTML-escaped.
std::string directoryListingHtml(std::vector<DirectoryEntry> entries);

}  // namespace quorvane::http
