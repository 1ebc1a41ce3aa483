/*
 * Message replies are built as JSON and go through jsonReply, while error replies are left to
 * http::plainError.
 */
#include "server/replies.hpp"

#include "http/plain_error.hpp"
#include "json/writer.hpp"

namespace quorvane::server {

void errorReply(http::Response& response, int status, std::string_view text) {
    http::plainError(response, status, text);
}

void jsonReply(http::Response& response, int status, std::string json) {
    response.status = status;
    // Drops a file set on the response earlier, so that the JSON body is what it carries.
    response.file.reset();
    response.body = std::move(json);
    response.body.push_back('\n');
}

void messageReply(http::Response& response, int status, std::string_view text) {
    json::Writer writer;
    writer.beginObject().key("message").string(text).endObject();
    jsonReply(response, status, std::move(writer).take());
}

}  // namespace quorvane::server
