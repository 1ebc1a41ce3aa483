// A user entry as the listing reports it: written in JSON as {"username": ...}.
#pragma once

#include <string>

namespace quorvane::users {

struct User {
    std::string Username;
};

}  // namespace quorvane::users
