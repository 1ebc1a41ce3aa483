// The listing's reply body: each entry the scanner hands over is written at
// once as a `User` object of one JSON array, in the JSON writer's pieces, so
// the list is never held twice. A long list may be written in parts, one
// writer per part of the file, and joined in file order. A writer belongs to
// the one scan that fills it.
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
    // What the writer's text is in the list.
    enum class Part {
        whole,  // the whole list
        first,  // the first part: opens the list
        later,  // any later part
    };

    // `expectedSize`: what the text will likely reach (the file's size is a
    // fair guess: a usual entry's object is shorter than its line), so that
    // a long list is written into one block.
    explicit UserListWriter(Part part = Part::whole, std::size_t expectedSize = 0);
    void entry(std::string_view name, std::string_view line) override;

    // The compact array of every entry so far, as pieces to send in order.
    // Only for Part::whole.
    std::vector<std::string> take() &&;

    // The list of every entry the parts hold, in the parts' order, as pieces
    // to send in order: exactly what one whole writer would give for the
    // same entries. parts.front() was made as Part::first, the others as
    // Part::later; there is at least one.
    static std::vector<std::string> join(std::vector<UserListWriter>&& parts);

private:
    json::Writer writer_;
};

}  // namespace quorvane::users
