// The service's reply shapes: the error reply (plain text), the JSON reply
// and the message reply. They fill a response in memory and write nothing;
// every handler of the service answers through them. Call them only from the
// handler that owns the response.
#pragma once

#include <string>
#include <string_view>

#include "http/response.hpp"

namespace quorvane::server {

// Status and text plus one line feed; Content-Type "text/plain;
// charset=utf-8", X-Content-Type-Options "nosniff", any Content-Length
// removed, no other header of its own.
void errorReply(http::Response& response, int status, std::string_view text);

// A value written by the JSON writer, then one line feed. Sets no
// Content-Type.
void jsonReply(http::Response& response, int status, std::string json);

// A JSON reply of {"message": text}.
void messageReply(http::Response& response, int status, std::string_view text);

}  // namespace quorvane::server
