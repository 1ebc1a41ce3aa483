// Text made safe to place in HTML, in text and in quoted attribute values:
// the redirect's link and the directory listing's names. Pure function, safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::http {

// Escapes &, <, >, " and ' for HTML text and attributes.
std::string htmlEscape(std::string_view text);

}  // namespace quorvane::http
