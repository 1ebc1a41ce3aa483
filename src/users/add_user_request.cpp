#include "users/add_user_request.hpp"

#include <variant>

#include "json/fields.hpp"
#include "json/reader.hpp"

namespace quorvane::users {

Result<AddUserRequest> decodeAddUserRequest(std::string body) {
    auto value = json::parse(body, json::Trailing::Ignored);
    // The body is not needed once decoded; letting it go before the fields
    // are copied keeps a huge password in at most two copies at any time.
    std::string().swap(body);
    if (!value) return failure(value.error());

    AddUserRequest request;
    if (value->isNull()) return request;
    const auto* object = std::get_if<json::Object>(&value->data);
    if (object == nullptr) {
        return failure(std::string("cannot decode ") + value->typeName() + " into an add request");
    }

    auto username = json::stringField(*object, "username");
    if (!username) return failure(username.error());
    auto password = json::stringField(*object, "password");
    if (!password) return failure(password.error());
    if (*username) request.Username = std::move(**username);
    if (*password) request.Password = std::move(**password);
    return request;
}

}  // namespace quorvane::users
