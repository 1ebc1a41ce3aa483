// The HTML page that stands for a directory without an index page: one link
// per entry, sorted by name (the entries come from platform::readDirectory).
// Safe for concurrent use.
#pragma once

#include <string>
#include <vector>

#include "platform/files.hpp"

namespace quorvane::http {

using DirectoryEntry = platform::DirectoryEntry;

// The listing page: a doctype, a viewport line and a <pre> block with one
// `<a href="URL">NAME</a>` line per entry in byte order of the names, where
// directories get a trailing "/" in both, URL is the name escaped as a
// relative URL path ("?" and "#" included, so they stay part of the name) and
// NAME is HTML-escaped.
std::string directoryListingHtml(std::vector<DirectoryEntry> entries);

}  // namespace quorvane::http
