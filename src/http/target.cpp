#include "http/target.hpp"

#include <vector>

#include "common/ascii.hpp"

namespace quorvane::http {

namespace {

bool hasControlByte(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The characters a Host header (or a target's authority) may hold: letters,
// digits, sub-delims, "%" for escapes and IPv6 zones, ":" and brackets for
// ports and IPv6 literals. Deliberately lenient rather than a full grammar.
bool isHostByte(unsigned char c) {
    if (isAsciiAlphanumeric(static_cast<char>(c))) return true;
    switch (c) {
        case '!': case '$': case '%': case '&': case '\'': case '(': case ')': case '*': case '+':
        case ',': case '-': case '.': case ':': case ';': case '=': case '[': case ']': case '_':
        case '~':
            return true;
        default:
            return false;
    }
}

// The length of a leading URI scheme ("http" in "http://h/"), 0 when the
// text does not start with one followed by ":".
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isAsciiLetter(text[0])) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return i;
        if (!isAsciiAlphanumeric(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

}  // namespace

bool validHostText(std::string_view host) {
    for (unsigned char c : host)
        if (!isHostByte(c)) return false;
    return true;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::optional<ParsedTarget> parseTarget(std::string_view target) {
    if (target.empty() || hasControlByte(target) || target.find(' ') != std::string_view::npos) return std::nullopt;

    ParsedTarget parsed;
    // The query is split off first and never decoded: it belongs to the handler.
    std::string_view rest = target;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        parsed.rawQuery.assign(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    if (rest.empty() || rest[0] != '/') {
        // Absolute form: scheme "://" authority, then an optional path.
        const std::size_t scheme = schemeLength(rest);
        if (scheme == 0 || rest.substr(scheme, 3) != "://") return std::nullopt;
        rest = rest.substr(scheme + 3);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        if (!validHostText(authority)) return std::nullopt;
        parsed.authority.assign(authority);
    }

    auto decoded = percentDecode(rest);
    if (!decoded) return std::nullopt;
    parsed.rawPath.assign(rest);
    parsed.path = std::move(*decoded);
    return parsed;
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return "/";
    // Resolve segment by segment; ".." at the root stays at the root.
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    out.reserve(path.size() + 1);
    for (const auto segment : kept) {
        out.push_back('/');
        out.append(segment);
    }
    // A trailing "/" names a directory and is kept; "/." and "/.." count as
    // one too, like the path they resolve to.
    if (out.empty() || path.back() == '/') out.push_back('/');
    return out;
}

std::string escapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        bool plain = isAsciiAlphanumeric(c);
        switch (c) {
            case '-': case '_': case '.': case '~':
            case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
                plain = true;
                break;
            default:
                break;
        }
        if (plain) {
            out.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(upperHexDigit(byte >> 4));
            out.push_back(upperHexDigit(byte));
        }
    }
    return out;
}

}  // namespace quorvane::http
