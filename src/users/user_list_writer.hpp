// The listing's reply body: each entry the scanner hands over is written at
// once as a `User` object of one JSON array, in the JSON writer's pieces, so
// the list is never held twice. A writer belongs to the one scan that fills
// it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "users/password_file_scanner.hpp"

namespace quorvane::users {

class UserListWriter final : public EntrySink {
public:
    // `expectedSize`: what the text will likely reach (the file's size is a
    // fair guess: a usual entry's object is shorter than its line), so that
    // a long list is written into one block.
    explicit UserListWriter(std::size_t expectedSize = 0);
    void entry(std::string_view name, std::string_view line) override;

    // The compact array of every entry so far, as pieces to send in order.
    std::vector<std::string> take() &&;

private:
    json::Writer writer_;
};

}  // namespace quorvane::users
