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

}  // namespace

UserListWriter::UserListWriter() : writer_(json::Writer::Storage::pieces) { writer_.beginArray(); }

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

}  // namespace quorvane::users
