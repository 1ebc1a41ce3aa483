#include "http/directory_listing.hpp"

#include <algorithm>

#include "http/html_escape.hpp"
#include "http/target.hpp"

namespace quorvane::http {

namespace {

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
