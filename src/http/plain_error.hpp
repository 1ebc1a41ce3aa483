// The HTTP layer's plain-text error answer, shared by the file server and the
// service's handlers.
#pragma once

#include <string_view>

#include "http/response.hpp"

namespace quorvane::http {

// Removes any Content-Length set so far, sets Content-Type "text/plain;
// charset=utf-8" and X-Content-Type-Options "nosniff", the status, and the
// body text followed by one line feed. Adds no other header.
void plainError(Response& response, int status, std::string_view text);

}  // namespace quorvane::http
