#include "users/user_list_writer.hpp"

namespace quorvane::users {

UserListWriter::UserListWriter() : writer_(json::Writer::Storage::pieces) { writer_.beginArray(); }

void UserListWriter::entry(std::string_view name) { writer_.beginObject().key("username").string(name).endObject(); }

std::vector<std::string> UserListWriter::take() && {
    writer_.endArray();
    return std::move(writer_).takePieces();
}

}  // namespace quorvane::users
