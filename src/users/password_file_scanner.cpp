#include "users/password_file_scanner.hpp"

#include <algorithm>
#include <cstring>

namespace quorvane::users {

Result<std::size_t> TextSource::read(std::span<char> buffer) {
    const std::size_t n = std::min({buffer.size(), rest_.size(), pieceSize_});
    std::memcpy(buffer.data(), rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
}

namespace {

// Adds the entry a complete line stands for, if it is one.
void takeLine(std::string_view line, std::vector<User>& users) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return;
    users.push_back(User{std::string(line.substr(0, line.find(':')))});
}

}  // namespace

Result<std::vector<User>> scanPasswordFile(ByteSource& source) {
    std::vector<User> users;
    std::string buffer(initialLineBuffer, '\0');
    std::size_t start = 0;  // first byte not yet scanned
    std::size_t end = 0;    // one past the last byte read
    std::size_t searched = 0;  // [start, searched) holds no line feed
    bool ended = false;

    for (;;) {
        // Every complete line in the buffer.
        for (;;) {
            const char* data = buffer.data();
            const void* feed = std::memchr(data + searched, '\n', end - searched);
            if (feed == nullptr) {
                searched = end;
                break;
            }
            const auto at = static_cast<std::size_t>(static_cast<const char*>(feed) - data);
            takeLine(std::string_view(data + start, at - start), users);
            start = at + 1;
            searched = start;
        }
        if (ended) {
            if (start < end) takeLine(std::string_view(buffer.data() + start, end - start), users);
            return users;
        }

        // Make room for the rest of the unfinished line. A buffer that is
        // full of one unfinished line at the largest size is a line that is
        // too long, even when the source would end right after it.
        if (start > 0) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            searched -= start;
            start = 0;
        }
        if (end == buffer.size()) {
            if (buffer.size() >= maxLineBuffer) return failure(std::string(lineTooLongText));
            buffer.resize(std::min(buffer.size() * 2, maxLineBuffer));
        }

        auto n = source.read(std::span<char>(buffer.data() + end, buffer.size() - end));
        if (!n) return failure(n);
        if (*n == 0) {
            ended = true;
        } else {
            end += *n;
        }
    }
}

}  // namespace quorvane::users
