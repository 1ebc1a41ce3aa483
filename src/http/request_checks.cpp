#include "http/request_checks.hpp"

#include <string>

#include "common/ascii.hpp"
#include "http/field_syntax.hpp"
#include "http/reply_head.hpp"
#include "http/target.hpp"

namespace quorvane::http {

HeadCheck checkRequestHead(const Request& request) {
    const Headers& headers = request.headers;
    const bool atLeast11 = request.atLeastHttp11();

    // A length beside a coding frames the body two ways; which one a proxy
    // in front believes is anyone's guess, so neither is trusted.
    if (headers.has("Content-Length") && headers.has("Transfer-Encoding")) return HeadRejection{400, {}};

    // Only one coding is understood, and only alone: anything else risks
    // disagreeing with a proxy in front about where the body ends. HTTP/1.0
    // has no transfer codings, so the field is ignored there.
    if (atLeast11 && headers.has("Transfer-Encoding")) {
        if (headers.count("Transfer-Encoding") != 1 || !equalsIgnoreCase(*headers.get("Transfer-Encoding"), "chunked"))
            return HeadRejection{501, {}};
    }
    if (request.versionMajor != 1) return HeadRejection{505, "unsupported protocol version"};

    const std::size_t hosts = headers.count("Host");
    if (atLeast11 && hosts == 0 && request.method != "CONNECT") return HeadRejection{400, "missing required Host header"};
    if (hosts > 1) return HeadRejection{400, "too many Host headers"};
    if (hosts == 1 && !validHostText(*headers.get("Host"))) return HeadRejection{400, "malformed Host header"};

    for (const auto& [name, value] : headers.fields()) {
        if (!validFieldName(name)) return HeadRejection{400, "invalid header name"};
        if (!validFieldValue(value)) return HeadRejection{400, "invalid header value"};
    }
    return Done{};
}

HeadCheck readTarget(Request& request) {
    if (request.target == "*") {
        request.path = request.rawPath = "*";
        return Done{};
    }
    // CONNECT may name just an authority ("host:443").
    const bool authorityOnly = request.method == "CONNECT" && !request.target.starts_with('/');
    auto parsed = parseTarget(authorityOnly ? "http://" + request.target : request.target);
    if (!parsed) {
        return HeadRejection{400, percentDecode(request.target) ? "malformed request target"
                                                                : "invalid percent-escape in the request target"};
    }
    request.rawPath = std::move(parsed->rawPath);
    request.path = std::move(parsed->path);
    request.rawQuery = std::move(parsed->rawQuery);
    request.host = std::move(parsed->authority);
    return Done{};
}

HeadRejection rejectVersion(std::string_view requestLine) {
    if (const auto end = requestLine.find_first_of("\r\n"); end != std::string_view::npos)
        requestLine = requestLine.substr(0, end);
    const auto space = requestLine.rfind(' ');
    const std::string_view version = space == std::string_view::npos ? requestLine : requestLine.substr(space + 1);
    const bool wellFormed = version.size() == 8 && version.substr(0, 5) == "HTTP/" && isAsciiDigit(version[5]) &&
                            version[6] == '.' && isAsciiDigit(version[7]);
    if (wellFormed && version[5] != '1') return HeadRejection{505, "unsupported protocol version"};
    return HeadRejection{400, {}};
}

std::string rejectionReply(const HeadRejection& rejection) {
    // The status line carries the fault as well as the body, so a client that
    // only logs status lines still sees why.
    std::string title = std::to_string(rejection.status) + " " + std::string(reasonPhrase(rejection.status));
    if (rejection.status == 501) {
        // The offending coding is deliberately not echoed back.
        return "HTTP/1.1 " + title + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
               "Unsupported transfer encoding";
    }
    if (!rejection.detail.empty()) title += ": " + rejection.detail;
    return "HTTP/1.1 " + title + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + title;
}

}  // namespace quorvane::http
