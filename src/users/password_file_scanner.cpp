#include "users/password_file_scanner.hpp"

#include <cstring>
#include <string>

namespace quorvane::users {

namespace {

// Hands over the entry a complete line stands for, if it is one.
void takeLine(const char* line, std::size_t size, EntrySink& sink) {
    if (size > 0 && line[size - 1] == '\r') --size;
    if (size == 0 || line[0] == '#') return;
    const void* colon = std::memchr(line, ':', size);
    const std::size_t name = colon == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(colon) - line);
    sink.entry(std::string_view(line, name), std::string_view(line, size));
}

}  // namespace

Status scanPasswordFile(ByteSource& source, EntrySink& sink) {
    // One buffer for the whole scan: [0, end) holds bytes read, and the
    // unfinished line left after each block is moved to its front.
    std::string buffer(maxLineBuffer, '\0');
    char* const data = buffer.data();
    std::size_t end = 0;

    for (;;) {
        auto n = source.read(std::span<char>(data + end, buffer.size() - end));
        if (!n) return failure(n);
        const std::size_t read = *n;
        const char* line = data;
        const char* const last = data + end + read;
        // Bytes kept from the last block hold no line feed.
        const char* from = data + end;
        while (const void* feed = std::memchr(from, '\n', static_cast<std::size_t>(last - from))) {
            const char* at = static_cast<const char*>(feed);
            takeLine(line, static_cast<std::size_t>(at - line), sink);
            line = at + 1;
            from = line;
        }
        const auto rest = static_cast<std::size_t>(last - line);
        if (read == 0) {
            if (rest > 0) takeLine(line, rest, sink);
            return success();
        }
        // A buffer full of one unfinished line is a line that is too long,
        // even when the source would end right after it.
        if (rest == buffer.size()) return failure(std::string(lineTooLongText));
        std::memmove(data, line, rest);
        end = rest;
    }
}

}  // namespace quorvane::users
