// The reply shapes every handler answers with: the error reply (plain text),
// the JSON reply and the message reply. The HTTP layer's own plain-text
// refusals (the file server's, the dispatcher's 404) are error replies too.
// They fill a response in memory and write nothing; call them only from the
// code that owns the response.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/response.hpp"

namespace quorvane::http {

// Status and text plus one line feed; Content-Type "text/plain;
// charset=utf-8", X-Content-Type-Options "nosniff", any Content-Length
// removed, no other header of its own.
void errorReply(Response& response, int status, std::string_view text);

// A value written by the JSON writer, then one line feed. Sets no
// Content-Type.
void jsonReply(Response& response, int status, std::string json);

// The same for a value written in pieces (a long one); the pieces become the
// body as they are, never joined.
void jsonReply(Response& response, int status, std::vector<std::string> pieces);

// The body jsonReply sends for a value written in pieces: the pieces and
// one line feed.
std::vector<std::string> jsonBody(std::vector<std::string> pieces);

// A reply whose body is `body` as it is, shared with other replies; nobody
// may change it while a reply holds it. Sets no Content-Type.
void sharedReply(Response& response, int status, std::shared_ptr<const std::vector<std::string>> body);

// A JSON reply of {"message": text}.
void messageReply(Response& response, int status, std::string_view text);

}  // namespace quorvane::http
