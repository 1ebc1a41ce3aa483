#include "http/file_server.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "common/ascii.hpp"
#include "http/byte_range.hpp"
#include "http/directory_listing.hpp"
#include "http/http_date.hpp"
#include "http/preconditions.hpp"
#include "http/replies.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace quorvane::http {

namespace {

struct ServedFile {
    std::shared_ptr<const platform::File> source;  // empty when the open failed
    platform::FileStatus status;
    std::string name;  // the last path element, for the content type
    std::optional<ErrorKind> openFailure;  // why the open failed, if it did

    bool isDirectory() const { return status.isDirectory; }
    ModificationTime modified() const { return {status.modifiedSeconds, status.modifiedNanoseconds}; }
};

ServedFile openServedFile(const std::string& path) {
    ServedFile file;
    const auto slash = path.find_last_of('/');
    file.name = slash == std::string::npos ? path : path.substr(slash + 1);
    Result<platform::File> opened = platform::openFile(path, platform::OpenFor::serving);
    if (!opened) {
        file.openFailure = opened.kind();
        return file;
    }
    file.status = opened->status();
    file.source = std::make_shared<const platform::File>(std::move(*opened));
    return file;
}

std::string_view responseHeader(const Response& response, std::string_view name) {
    return response.headers.get(name).value_or(std::string_view());
}

// An error reply that also withdraws the validators and encodings set for the
// content that is no longer being sent.
void serveError(Response& response, int status, std::string_view text) {
    for (std::string_view name : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"})
        response.headers.remove(name);
    errorReply(response, status, text);
}

void serveOpenError(Response& response, ErrorKind kind) {
    if (kind == ErrorKind::notFound || kind == ErrorKind::notADirectory)
        serveError(response, 404, "404 page not found");
    else if (kind == ErrorKind::accessDenied)
        serveError(response, 403, "403 Forbidden");
    else
        serveError(response, 500, "500 Internal Server Error");
}

// A redirect relative to the request's own URL, so it stays right behind any
// prefix a proxy strips.
void localRedirect(Response& response, const Request& request, std::string location) {
    if (!request.rawQuery.empty()) location += "?" + request.rawQuery;
    response.headers.set("Location", location);
    response.status = 301;
    response.body.clear();
    response.file.reset();
}

void setLastModified(Response& response, const ModificationTime& modified) {
    if (modified.isUnset()) return;
    HttpDateText text;
    response.headers.set("Last-Modified", formatHttpDate(modified.seconds, text));
}

void writeNotModified(Response& response) {
    response.headers.remove("Content-Type");
    response.headers.remove("Content-Length");
    response.headers.remove("Content-Encoding");
    // With an entity tag the client has its validator; a date would only
    // compete with it.
    if (!responseHeader(response, "Etag").empty()) response.headers.remove("Last-Modified");
    response.status = 304;
    response.body.clear();
    response.file.reset();
}

void writePreconditionFailed(Response& response) {
    response.status = 412;
    response.body.clear();
    response.file.reset();
}

// --- Content type.

std::string_view typeByExtension(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
        {".avif", "image/avif"},
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
        {".xml", "text/xml; charset=utf-8"},
    }};
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    const std::string extension = asciiLowered(name.substr(dot));
    for (const auto& [ext, type] : kTypes)
        if (ext == extension) return type;
    return {};
}

// For a name without a known extension: text unless the first bytes hold
// control bytes that no text file has.
std::string_view sniffType(const platform::File& file) {
    std::array<char, 512> head{};  // one disk sector: a text file's first lines, where a binary shows itself
    const Result<std::size_t> read = file.readAt(head, 0);
    const std::size_t n = read ? read.value() : 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
            return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

// --- Bodies.

// 60 hexadecimal digits (30 random bytes; a boundary may have 70 characters)
// from the system's secure random source, so that no file's contents can be
// crafted to contain the boundary in advance.
std::optional<std::string> randomBoundary() {
    std::array<unsigned char, 30> bytes{};
    if (!platform::fillRandom(bytes)) return std::nullopt;
    std::string boundary;
    for (unsigned char b : bytes) {
        boundary.push_back(lowerHexDigit(b >> 4));
        boundary.push_back(lowerHexDigit(b));
    }
    return boundary;
}

// A multipart/byteranges body: each part's delimiter and headers as text,
// then its bytes from the file, then the closing delimiter.
std::vector<FileBody::Piece> multipartPieces(const std::vector<ByteRange>& ranges, std::string_view contentType,
                                             std::int64_t size, const std::string& boundary) {
    std::vector<FileBody::Piece> pieces;
    pieces.reserve(ranges.size() + 1);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        std::string head = i == 0 ? "--" : "\r\n--";
        head += boundary;
        head += "\r\nContent-Range: ";
        head += ranges[i].contentRange(size);
        head += "\r\nContent-Type: ";
        head += contentType;
        head += "\r\n\r\n";
        pieces.push_back({std::move(head), static_cast<std::uint64_t>(ranges[i].start),
                          static_cast<std::uint64_t>(ranges[i].length)});
    }
    pieces.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
    return pieces;
}

void serveDirectoryListing(Response& response, const Request& request, const ServedFile& directory) {
    if (isNotModifiedSince(request, directory.modified())) {
        writeNotModified(response);
        return;
    }
    setLastModified(response, directory.modified());
    auto entries = platform::readDirectory(*directory.source);
    if (!entries) {
        log::line("http: error reading directory: " + entries.error());
        errorReply(response, 500, "Error reading directory");
        return;
    }
    response.headers.set("Content-Type", "text/html; charset=utf-8");
    response.status = 200;
    response.file.reset();
    response.body = directoryListingHtml(std::move(entries).value());
}

void serveContent(Response& response, const Request& request, const ServedFile& file) {
    const ModificationTime modified = file.modified();
    setLastModified(response, modified);
    const PreconditionOutcome preconditions = checkPreconditions(request, responseHeader(response, "Etag"), modified);
    if (preconditions.result == PreconditionResult::NotModified) {
        writeNotModified(response);
        return;
    }
    if (preconditions.result == PreconditionResult::Failed) {
        writePreconditionFailed(response);
        return;
    }

    // A type the caller chose (even an empty one) is kept.
    std::string givenType;  // a copy: the fields change below
    std::string_view contentType;
    if (auto given = response.headers.get("Content-Type")) {
        givenType = *given;
        contentType = givenType;
    } else {
        contentType = typeByExtension(file.name);
        if (contentType.empty()) contentType = sniffType(*file.source);
        response.headers.set("Content-Type", contentType);
    }

    const std::int64_t size = file.status.size;
    auto selection = parseRangeHeader(preconditions.range, size);
    if (!selection) {
        if (selection.kind() == ErrorKind::outOfRange) response.headers.set("Content-Range", "bytes */" + std::to_string(size));
        serveError(response, 416, selection.error());
        return;
    }
    const std::vector<ByteRange>& ranges = selection->ranges;

    FileBody body{file.source, {}};
    int status = 200;
    if (ranges.size() == 1) {
        // A single part is sent bare: a client that asked for one range need
        // not understand multipart bodies.
        status = 206;
        response.headers.set("Content-Range", ranges.front().contentRange(size));
        body.pieces.push_back({{}, static_cast<std::uint64_t>(ranges.front().start),
                               static_cast<std::uint64_t>(ranges.front().length)});
    } else if (ranges.size() > 1) {
        auto boundary = randomBoundary();
        if (!boundary) {
            serveError(response, 500, "500 Internal Server Error");
            return;
        }
        status = 206;
        response.headers.set("Content-Type", "multipart/byteranges; boundary=" + *boundary);
        body.pieces = multipartPieces(ranges, contentType, size, *boundary);
    } else if (size > 0) {
        body.pieces.push_back({{}, 0, static_cast<std::uint64_t>(size)});
    }

    response.headers.set("Accept-Ranges", "bytes");
    // A caller that set Content-Encoding transforms the bytes on the way, so
    // the file's length would be wrong; for ranges the length is right either way.
    if (!ranges.empty() || responseHeader(response, "Content-Encoding").empty())
        response.headers.set("Content-Length", std::to_string(body.size()));
    response.status = status;
    response.body.clear();
    if (body.pieces.empty())
        response.file.reset();
    else
        response.file = std::move(body);
}

}  // namespace

void serveFile(Response& response, const Request& request, const std::string& filesystemPath) {
    // An index page is only ever served under its directory's URL.
    if (request.path.ends_with("/index.html")) {
        localRedirect(response, request, "./");
        return;
    }

    ServedFile file = openServedFile(filesystemPath);
    if (file.openFailure) {
        serveOpenError(response, *file.openFailure);
        return;
    }

    if (file.isDirectory()) {
        // A directory's own index page stands for it. If that cannot be
        // opened the directory is listed instead.
        const std::string indexPath =
            (filesystemPath.ends_with('/') ? filesystemPath.substr(0, filesystemPath.size() - 1) : filesystemPath) +
            "/index.html";
        ServedFile index = openServedFile(indexPath);
        if (!index.openFailure) file = std::move(index);
    }

    if (file.isDirectory()) {
        serveDirectoryListing(response, request, file);
        return;
    }
    serveContent(response, request, file);
}

}  // namespace quorvane::http
