#include "users/add_user_request.hpp"

#include "json/fields.hpp"
#include "json/reader.hpp"

namespace quorvane::users {

Result<AddUserRequest> decodeAddUserRequest(std::string body) {
    auto value = json::parse(body, json::Trailing::Ignored);
    // The body is not needed once decoded; letting it go before the fields
    // are copied keeps a huge password in at most two copies at any time.
    std::string().swap(body);
    if (!value) return failure(value);

    Result<const json::Object*> members = json::recordObject(*value, "an add request");
    if (!members) return failure(members);

    AddUserRequest request;
    auto username = json::stringField(**members, "username");
    if (!username) return failure(username);
    auto password = json::stringField(**members, "password");
    if (!password) return failure(password);
    if (*username) request.Username = std::move(**username);
    if (*password) request.Password = std::move(**password);
    return request;
}

}  // namespace quorvane::users
