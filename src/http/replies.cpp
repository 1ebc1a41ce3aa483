#include "http/replies.hpp"

#include "json/writer.hpp"

namespace quorvane::http {

void errorReply(Response& response, int status, std::string_view text) {
    response.headers.remove("Content-Length");
    response.headers.set("Content-Type", "text/plain; charset=utf-8");
    response.headers.set("X-Content-Type-Options", "nosniff");
    response.status = status;
    response.file.reset();
    response.pieces.clear();
    response.sharedPieces.reset();
    response.body.assign(text);
    response.body.push_back('\n');
}

void jsonReply(Response& response, int status, std::string json) {
    response.status = status;
    response.file.reset();
    response.pieces.clear();
    response.sharedPieces.reset();
    response.body = std::move(json);
    response.body.push_back('\n');
}

std::vector<std::string> jsonBody(std::vector<std::string> pieces) {
    // The line feed goes where there is room for it, so no piece grows.
    if (pieces.empty() || pieces.back().size() == pieces.back().capacity()) {
        pieces.emplace_back("\n");
    } else {
        pieces.back().push_back('\n');
    }
    return pieces;
}

void jsonReply(Response& response, int status, std::vector<std::string> pieces) {
    response.status = status;
    response.file.reset();
    response.body.clear();
    response.sharedPieces.reset();
    response.pieces = jsonBody(std::move(pieces));
}

void sharedReply(Response& response, int status, std::shared_ptr<const std::vector<std::string>> body) {
    response.status = status;
    response.file.reset();
    response.body.clear();
    response.pieces.clear();
    response.sharedPieces = std::move(body);
}

void messageReply(Response& response, int status, std::string_view text) {
    json::Writer writer;
    writer.beginObject().key("message").string(text).endObject();
    jsonReply(response, status, std::move(writer).take());
}

}  // namespace quorvane::http
