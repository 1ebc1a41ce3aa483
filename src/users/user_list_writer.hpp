// The listing's reply body: each entry the scanner hands over is written at
// once as a `User` object of one JSON array, into pieces that are never
// copied, so the list is never held twice. Each entry is laid out in one go
// in room made once for it at its widest. Belongs to the one handler that
// builds the reply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "users/password_file_scanner.hpp"

namespace quorvane::users {

class UserListWriter final : public EntrySink {
public:
    UserListWriter();
    void entry(std::string_view name) override;

    // The compact array of every entry so far, as pieces to send in order.
    std::vector<std::string> take() &&;

private:
    json::Writer writer_;
    std::size_t separator_ = 0;  // bytes of comma due before the next entry: 0 or 1
};

}  // namespace quorvane::users
