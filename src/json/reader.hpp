// The strict JSON reader (RFC 8259 syntax; no comments, no trailing commas).
// Pure functions, safe from any thread.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "json/value.hpp"

namespace quorvane::json {

enum class Trailing {
    // Only white space may follow the value (a whole document, e.g. a config file).
    Rejected,
    // The first value is read and whatever follows it is not looked at (a request body).
    Ignored,
};

// Decodes one value. Invalid UTF-8 bytes inside strings and escaped lone
// surrogates become U+FFFD. The failure text says what was wrong and where.
Result<Value> parse(std::string_view text, Trailing trailing);

}  // namespace quorvane::json
