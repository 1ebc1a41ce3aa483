// A user entry as the listing reports it: written in JSON as an object with
// the one key "username" (see UserListWriter, which writes it entry by entry).
#pragma once

#include <string>
#include <string_view>

namespace quorvane::users {

struct User {
    std::string Username;
};

// The key under which Username is written.
inline constexpr std::string_view usernameKey = "username";

}  // namespace quorvane::users
