/*
 * Writes user names as a JSON array: the constructor opens it, each entry adds one object and
 * take() closes it, while join() leaves the joining to the JSON writer.
 */
#include "users/user_list_writer.hpp"

#include "users/user.hpp"

namespace quorvane::users {

UserListWriter::UserListWriter(Part part, std::size_t expectedSize)
    : writer_(json::Writer::Storage::pieces, expectedSize) {
    // A later part continues the array the first part opened, so it opens none itself.
    if (part != Part::later) writer_.beginArray();
}

void UserListWriter::entry(std::string_view name, std::string_view /*line*/) {
    writer_.beginObject().key(json::Key(usernameKey)).string(name).endObject();
}

std::vector<std::string> UserListWriter::take() && {
    writer_.endArray();
    return std::move(writer_).takePieces();
}

std::vector<std::string> UserListWriter::join(std::vector<UserListWriter>&& parts) {
    std::vector<json::Writer> writers;
    writers.reserve(parts.size());
    for (UserListWriter& part : parts) writers.push_back(std::move(part.writer_));
    return json::Writer::joinArray(std::move(writers));
}

}  // namespace quorvane::users
