// Static-file serving: answers a request with one file (or a directory) from
// the local file system, with the conditional-request, byte-range and
// index-page rules of HTTP file servers. It knows nothing of what the file
// is for. Synchronous and safe for concurrent use: every call opens the file
// afresh, so a file replaced on disk is served from the next request on and
// nothing is cached.
#pragma once

#include <string>

#include "http/request.hpp"
#include "http/response.hpp"

namespace quorvane::http {

// Fills `response` for `request` from the file or directory at
// `filesystemPath` (absolute, or relative to the working directory). Only
// the request's path (for the index-page redirect), its query, method and
// conditional and Range headers are looked at; the file is chosen by
// `filesystemPath` alone.
//
// - A request path ending in "/index.html" is answered 301 to "./" (plus
//   "?" and the raw query when there is one), without opening anything.
// - A file that cannot be opened is 404 "404 page not found" (missing, or a
//   path through a non-directory), 403 "403 Forbidden" (no permission) or
//   500 "500 Internal Server Error"; these error replies, and the 416 replies,
//   first drop Cache-Control, Content-Encoding, Etag and Last-Modified.
// - A directory is served as its "index.html" when that opens, else as an
//   HTML listing of its entries (see directory_listing.hpp).
// - A file gets Last-Modified (unless its time is the epoch), the
//   precondition checks (If-Match, If-Unmodified-Since, If-None-Match,
//   If-Modified-Since; 412 with an empty body, 304 without Content-Type,
//   Content-Length and Content-Encoding), a Content-Type from the name's
//   extension unless the response has one already, Range and If-Range (206,
//   single or multipart/byteranges; 416 "invalid range" or "invalid range:
//   failed to overlap" with "Content-Range: bytes */SIZE"), Accept-Ranges
//   and Content-Length.
//
// A file body is left in `response.file` to be streamed from the open
// descriptor; it is never read into memory here. The body is filled for
// HEAD too; the connection leaves it unsent.
void serveFile(Response& response, const Request& request, const std::string& filesystemPath);

}  // namespace quorvane::http
