// Part of the password-file change (password_file_change.hpp).
// The tool output as the handlers quote it to people: the combined output of
// htpasswd with white space removed from both ends. Pure functions, safe from
// any thread.
#pragma once

#include <string_view>

namespace quorvane::users {

// The part of output between its leading and trailing white space. White
// space is tab, line feed, vertical tab, form feed, carriage return, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000, each in its UTF-8 form. Trimming stops at the first byte that
// is not white space, an invalid UTF-8 byte included; the bytes kept are
// returned unchanged. The result views into output.
std::string_view trimmedOutput(std::string_view output);

}  // namespace quorvane::users
