// Turns a handler's Response into the bytes of a reply head and a decision on
// how its body is framed and whether the connection stays open. Pure: the
// connection supplies the request's facts and the current date, so the rules
// can be read (and tested) without a socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/response.hpp"

namespace quorvane::http {

// In-memory bodies up to this size get a Content-Length; longer ones without
// a length set by the handler are chunked (HTTP/1.1) or end at close (HTTP/1.0).
inline constexpr std::size_t kUnchunkedBodyLimit = 2048;

// What the reply depends on besides the Response itself.
struct ExchangeFacts {
    bool head = false;             // the request method is HEAD
    bool http11 = true;            // the request version is at least 1.1
    bool wantsClose = false;       // 1.1: "Connection: close"; 1.0: no keep-alive asked for
    bool http10KeepAlive = false;  // 1.0 with "Connection: keep-alive"
    bool mustClose = false;        // the rest of the request body cannot be skipped
    bool bodyTooLarge = false;     // too much request body was left unread: close, and say so
};

enum class BodyFraming {
    none,           // no body bytes follow the head
    contentLength,  // exactly `length` bytes follow
    chunked,        // one chunk and the last-chunk follow
    untilClose,     // the body runs until the connection closes
};

struct ReplyHead {
    std::string text;  // status line, header fields and the blank line
    BodyFraming framing = BodyFraming::none;
    std::uint64_t length = 0;  // body bytes to send when framing is contentLength
    bool closeAfter = false;   // close the connection once the reply is written
};

// Fills out (reusing its text buffer). Handler fields go first in ascending
// order of their names, then Date (unless the handler set one), the
// Content-Length, Content-Type, Connection and Transfer-Encoding the server
// adds. 1xx, 204 and 304 replies carry no body and no length; a HEAD reply
// carries the length of the body a GET would get but not the body.
void composeReplyHead(const Response& response, const ExchangeFacts& facts, std::string_view date, ReplyHead& out);

// The standard reason phrase, or empty for codes without one.
std::string_view reasonPhrase(int status);

// The field name in canonical letter case ("content-type" -> "Content-Type");
// names holding bytes other than token characters are returned unchanged.
std::string canonicalFieldName(std::string_view name);

}  // namespace quorvane::http
