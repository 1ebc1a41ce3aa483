#include "users/add_user_request.hpp"

#include "json/fields.hpp"
#include "json/reader.hpp"
#include "json/utf8.hpp"

namespace quorvane::users {

Result<AddUserRequest> decodeAddUserRequest(std::string body) {
    // Read as sent, so that a password that is not valid text can be told
    // from one that holds U+FFFD itself; both fields are repaired after.
    auto value = json::parse(body, json::Trailing::Ignored, json::Text::Kept);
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
    if (*username) request.Username = json::utf8::repaired(**username);
    if (*password) {
        request.PasswordRepaired = !json::utf8::isValid(**password);
        request.Password = request.PasswordRepaired ? json::utf8::repaired(**password) : std::move(**password);
    }
    return request;
}

}  // namespace quorvane::users
