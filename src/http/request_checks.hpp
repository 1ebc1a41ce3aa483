// The checks a parsed request head must pass before it reaches the route
// table, and the server's own reply when it does not. Pure functions, safe
// for concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "http/request.hpp"

namespace quorvane::http {

// Why a head is answered by the server itself. An empty detail means the
// plain "<status> <reason>" text; otherwise the reply names the fault. Status
// 0 means the peer left or the connection broke: nothing is answered.
struct HeadRejection {
    int status = 400;
    std::string detail;
};

// A head that may be routed, or the server's own answer to it.
using HeadCheck = Result<Done, HeadRejection>;

// Checks the request's version, method and headers, in this order:
// Content-Length beside Transfer-Encoding (400, any version),
// Transfer-Encoding (HTTP/1.1 and later only exactly one field "chunked", any
// letter case; else 501), the protocol version (major 1 only; else 505), the
// Host field (required from HTTP/1.1 on except for CONNECT, at most one,
// valid host bytes) and every field's name and value.
HeadCheck checkRequestHead(const Request& request);

// Fills the request's rawPath, path, rawQuery and (for an absolute target)
// host from its target: "*", an origin-form path, an absolute URL, or for
// CONNECT a bare authority. The rejection naming the fault when the target
// cannot be parsed; the request is then left partly filled.
HeadCheck readTarget(Request& request);

// The answer to a request line whose version the parser refused: 505 when
// it names a well-formed "HTTP/x.y" with a major version other than 1, else
// a plain 400.
HeadRejection rejectVersion(std::string_view requestLine);

// The whole reply for a rejected head: status line, Content-Type
// "text/plain; charset=utf-8", "Connection: close", no Date and no length
// (the connection closes after it), then the text.
std::string rejectionReply(const HeadRejection& rejection);

}  // namespace quorvane::http
