// The response a handler composes. The handler fills it whole in memory (or
// names a file body to stream) and returns; the connection writes it after
// the handler has returned, so nothing a handler holds (a lock) is held while
// a slow client reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "http/headers.hpp"
#include "platform/files.hpp"

namespace quorvane::http {

// A body streamed from an open file: in-memory pieces and byte ranges of the
// file, sent in order. Used for static files, whose size is known up front.
struct FileBody {
    struct Piece {
        std::string text;          // sent first
        std::uint64_t offset = 0;  // then `length` bytes of the file from `offset`
        std::uint64_t length = 0;
    };
    std::shared_ptr<const platform::File> source;  // the open file, closed when the last owner goes
    std::vector<Piece> pieces;

    std::uint64_t size() const;
};

struct Response {
    int status = 200;
    // The handler's own headers. They go out in ascending order of their
    // names, followed by the ones the connection adds (Date, Content-Length,
    // Content-Type, Connection, Transfer-Encoding).
    Headers headers;
    std::string body;
    // When not empty, these in order are the body instead of `body`: a long
    // body composed in pieces, sent with one gathered write and never joined.
    std::vector<std::string> pieces;
    // When set, these in order are the body instead of `body` and `pieces`:
    // bytes shared with other replies (a kept listing), which nobody changes
    // while a reply holds them, so handing them out copies nothing.
    std::shared_ptr<const std::vector<std::string>> sharedPieces;
    // When set, this is the body instead of `body`; it goes out with the
    // handler's Content-Length or else with its size as the length.
    std::optional<FileBody> file;
    // Kept until the reply has been written (or the connection has failed),
    // then dropped: what a handler ties to its reply going out, such as a
    // mark that a stop of the service waits for. A reply the client does not
    // read holds it for kHeldWhileWritingLimit at most (http/connection.hpp).
    std::shared_ptr<const void> heldUntilWritten;
    // The connection closes after this reply, whatever keep-alive would
    // allow, and request body the handler left unread is not read.
    bool closeAfter = false;
};

// The body held in memory, in order: the shared pieces, else the pieces,
// else `body` as one piece.
std::span<const std::string> memoryBody(const Response& response);

// The size of the body held in memory.
std::uint64_t memoryBodySize(const Response& response);

}  // namespace quorvane::http
