#include "users/user_list_writer.hpp"

#include "users/user.hpp"

namespace quorvane::users {

UserListWriter::UserListWriter(std::size_t expectedSize) : writer_(json::Writer::Storage::pieces, expectedSize) {
    writer_.beginArray();
}

void UserListWriter::entry(std::string_view name, std::string_view /*line*/) {
    writer_.beginObject().key(json::Key(usernameKey)).string(name).endObject();
}

std::vector<std::string> UserListWriter::take() && {
    writer_.endArray();
    return std::move(writer_).takePieces();
}

}  // namespace quorvane::users
