/*
 * Turns a partly filled response into a plain-text error, replacing whatever body it had.
 */
#include "http/plain_error.hpp"

namespace quorvane::http {

void plainError(Response& response, int status, std::string_view text) {
    // A length set for the earlier content would not fit this text.
    response.headers.remove("Content-Length");
    response.headers.set("Content-Type", "text/plain; charset=utf-8");
    response.headers.set("X-Content-Type-Options", "nosniff");
    response.status = status;
    // Drops a file attached earlier, leaving the text as the content.
    response.file.reset();
    response.body.assign(text);
    response.body.push_back('\n');
}

}  // namespace quorvane::http
