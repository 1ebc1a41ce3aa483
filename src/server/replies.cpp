#include "server/replies.hpp"

#include "users/replies.hpp"

// The reply shapes live with the user handlers, which cannot depend on this
// module; the frame reaches them through these names.
namespace quorvane::server {

void errorReply(http::Response& response, int status, std::string_view text) {
    users::errorReply(response, status, text);
}

void jsonReply(http::Response& response, int status, std::string json) {
    users::jsonReply(response, status, std::move(json));
}

void messageReply(http::Response& response, int status, std::string_view text) {
    users::messageReply(response, status, text);
}

}  // namespace quorvane::server
