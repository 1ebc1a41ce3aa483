#include "http/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "http/target.hpp"

namespace quorvane::http {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The link target for one entry, relative to the listing's own URL.
std::string relativeUrl(const std::string& name) {
    // A path that is exactly "*" is written unescaped, as URLs write it.
    if (name == "*") return name;
    std::string url = escapePath(name);
    // A colon in the first segment would make the reference read as a URL
    // scheme ("a:b" as scheme "a"); a leading "./" keeps it a path.
    const std::string_view firstSegment = std::string_view(url).substr(0, url.find('/'));
    if (firstSegment.find(':') != std::string_view::npos) url.insert(0, "./");
    return url;
}

}  // namespace

Result<std::vector<DirectoryEntry>> readDirectoryEntries(int directoryFd) {
    // fdopendir takes over the descriptor it is given, so it gets a copy.
    const int copy = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return failure(std::strerror(errno));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        const int error = errno;
        ::close(copy);
        return failure(std::strerror(error));
    }
    ::rewinddir(dir.get());

    std::vector<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return failure(std::strerror(errno));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;

        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // Some file systems do not report the type while listing.
            struct stat info {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // removed while listing
                return failure(std::strerror(errno));
            }
            isDirectory = S_ISDIR(info.st_mode);
        }
        entries.push_back({std::string(name), isDirectory});
    }
    return entries;
}

std::string directoryListingHtml(std::vector<DirectoryEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });

    std::string html =
        "<!doctype html>\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n"
        "<pre>\n";
    for (auto& entry : entries) {
        std::string name = std::move(entry.name);
        if (entry.isDirectory) name.push_back('/');
        html += "<a href=\"";
        html += relativeUrl(name);
        html += "\">";
        html += htmlEscape(name);
        html += "</a>\n";
    }
    html += "</pre>\n";
    return html;
}

}  // namespace quorvane::http
