#include "users/user_list_writer.hpp"

#include <cstring>

namespace quorvane::users {

namespace {

// One `User` object in the compact form the JSON writer gives it, around the
// escaped name: {"username":"NAME"}.
constexpr std::string_view kOpening = "{\"username\":\"";
constexpr std::string_view kClosing = "\"}";
// The comma before every entry but the first, and the fixed text around it.
constexpr std::size_t kFixedSize = 1 + kOpening.size() + kClosing.size();

// Adds one byte after `pieces`, in the room the last one has left if any, so
// that no piece grows.
void appendByte(std::vector<std::string>& pieces, char byte) {
    if (pieces.empty() || pieces.back().size() == pieces.back().capacity()) {
        pieces.emplace_back(1, byte);
    } else {
        pieces.back().push_back(byte);
    }
}

}  // namespace

UserListWriter::UserListWriter(Part part, std::size_t expectedSize)
    : writer_(json::Writer::Storage::pieces, expectedSize) {
    if (part != Part::later) writer_.beginArray();
}

void UserListWriter::entry(std::string_view name) {
    // One room check per entry: the whole entry at its widest fits.
    char* p = writer_.room(kFixedSize + json::maxEscapedSize(name.size()));
    *p = ',';
    p += separator_;
    separator_ = 1;
    std::memcpy(p, kOpening.data(), kOpening.size());
    p = json::writeEscaped(p + kOpening.size(), name);
    std::memcpy(p, kClosing.data(), kClosing.size());
    writer_.wrote(p + kClosing.size());
}

std::vector<std::string> UserListWriter::take() && {
    writer_.endArray();
    return std::move(writer_).takePieces();
}

std::vector<std::string> UserListWriter::join(std::vector<UserListWriter>&& parts) {
    // The first part holds the opening bracket even when it has no entry.
    std::vector<std::string> pieces = std::move(parts.front().writer_).takePieces();
    bool entries = parts.front().separator_ != 0;
    for (std::size_t k = 1; k < parts.size(); ++k) {
        if (parts[k].separator_ == 0) continue;  // no entry in this part
        if (entries) appendByte(pieces, ',');
        entries = true;
        for (std::string& piece : std::move(parts[k].writer_).takePieces()) pieces.push_back(std::move(piece));
    }
    appendByte(pieces, ']');
    return pieces;
}

}  // namespace quorvane::users
