#include "http/file_server.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

#include "http/byte_range.hpp"
#include "http/directory_listing.hpp"
#include "http/http_date.hpp"
#include "http/preconditions.hpp"
#include "http/replies.hpp"
#include "log/log.hpp"

namespace quorvane::http {

namespace {

struct OpenedFile {
    std::shared_ptr<const int> fd;
    struct stat info {};
    std::string name;  // the last path element, for the content type
    int error = 0;     // errno of the failed open or fstat; 0 on success

    bool isDirectory() const { return S_ISDIR(info.st_mode); }
    ModificationTime modified() const { return {info.st_mtim.tv_sec, info.st_mtim.tv_nsec}; }
};

OpenedFile openFile(const std::string& path) {
    OpenedFile file;
    const auto slash = path.find_last_of('/');
    file.name = slash == std::string::npos ? path : path.substr(slash + 1);
    // O_NONBLOCK only matters for a FIFO, whose open would otherwise wait for
    // a writer and hold a server thread indefinitely.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    file.fd = ownDescriptor(fd);
    if (::fstat(fd, &file.info) != 0) {
        file.error = errno;
        file.fd.reset();
    }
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

void serveOpenError(Response& response, int error) {
    if (error == ENOENT || error == ENOTDIR)
        serveError(response, 404, "404 page not found");
    else if (error == EACCES || error == EPERM)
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
    if (!modified.isUnset()) response.headers.set("Last-Modified", formatHttpDate(modified.seconds));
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
    std::string extension(name.substr(dot));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [ext, type] : kTypes)
        if (ext == extension) return type;
    return {};
}

// For a name without a known extension: text unless the first bytes hold
// control bytes that no text file has.
std::string sniffType(int fd) {
    std::array<unsigned char, 512> head{};
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    for (ssize_t i = 0; i < n; ++i) {
        const unsigned char c = head[static_cast<std::size_t>(i)];
        if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
            return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

// --- Bodies.

// 60 hexadecimal digits from the system's secure random source, so that no
// file's contents can be crafted to contain the boundary in advance.
std::optional<std::string> randomBoundary() {
    std::array<unsigned char, 30> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string boundary;
    for (unsigned char b : bytes) {
        boundary.push_back(kHex[b >> 4]);
        boundary.push_back(kHex[b & 0x0F]);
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

void serveDirectoryListing(Response& response, const Request& request, const OpenedFile& directory) {
    if (isNotModifiedSince(request, directory.modified())) {
        writeNotModified(response);
        return;
    }
    setLastModified(response, directory.modified());
    auto entries = readDirectoryEntries(*directory.fd);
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

void serveContent(Response& response, const Request& request, const OpenedFile& file) {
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
    std::string contentType;
    if (auto given = response.headers.get("Content-Type")) {
        contentType = *given;
    } else {
        contentType = typeByExtension(file.name);
        if (contentType.empty()) contentType = sniffType(*file.fd);
        response.headers.set("Content-Type", contentType);
    }

    const std::int64_t size = file.info.st_size;
    auto selection = parseRangeHeader(preconditions.range, size);
    if (!selection) {
        if (selection.error() == kRangeNoOverlap) response.headers.set("Content-Range", "bytes */" + std::to_string(size));
        serveError(response, 416, selection.error());
        return;
    }
    const std::vector<ByteRange>& ranges = selection->ranges;

    FileBody body{file.fd, {}};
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

    OpenedFile file = openFile(filesystemPath);
    if (file.error != 0) {
        serveOpenError(response, file.error);
        return;
    }

    if (file.isDirectory()) {
        // A directory's own index page stands for it. If that cannot be
        // opened the directory is listed instead.
        const std::string indexPath =
            (filesystemPath.ends_with('/') ? filesystemPath.substr(0, filesystemPath.size() - 1) : filesystemPath) +
            "/index.html";
        OpenedFile index = openFile(indexPath);
        if (index.error == 0) file = std::move(index);
    }

    if (file.isDirectory()) {
        serveDirectoryListing(response, request, file);
        return;
    }
    serveContent(response, request, file);
}

}  // namespace quorvane::http
