// One parsed HTTP request as a handler sees it. Owned by the connection's
// coroutine and valid until the handler returns; use it only from there.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "http/headers.hpp"

namespace quorvane::http {

// The request body as the connection delivers it. The first read sends the
// interim "100 Continue" when the client asked for it; a body that is never
// read is never requested from the client.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // Reads up to buffer.size() bytes; 0 means the body has ended. A failure
    // (malformed chunking, a peer that went away) ends the body for good.
    virtual boost::asio::awaitable<Result<std::size_t>> readSome(std::span<char> buffer) = 0;
};

struct Request {
    std::string method;    // exactly as sent, letter case kept
    std::string target;    // the request target as sent
    std::string path;      // the fully percent-decoded path
    std::string rawPath;   // the path as sent, still percent-encoded
    std::string rawQuery;  // the text after "?", undecoded; empty when none
    std::string host;      // the Host header (or the authority of an absolute target)
    unsigned versionMajor = 1;
    unsigned versionMinor = 1;
    Headers headers;
    BodyReader* body = nullptr;  // never null for a routed request

    // True for HTTP/1.1 and later: the one test of the version that decides
    // keep-alive, Host, codings and 100-continue.
    bool atLeastHttp11() const { return versionMajor > 1 || (versionMajor == 1 && versionMinor >= 1); }

    // Reads the rest of the body into one string of at most `limit` bytes.
    // A failure of kind tooLarge as soon as more than `limit` bytes have come
    // (what follows is left unread), and one of another kind when the body
    // cannot be read to its end (see BodyReader). The string grows with the
    // bytes that arrive, never ahead of them on a declared length.
    boost::asio::awaitable<Result<std::string>> readBody(std::size_t limit);
};

}  // namespace quorvane::http
