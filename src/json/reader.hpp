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

enum class Text {
    // Each byte inside a string value that is not part of a valid UTF-8
    // sequence, and each escaped lone surrogate, becomes U+FFFD.
    Repaired,
    // String values keep such bytes as they are, and an escaped lone
    // surrogate becomes the byte 0xFF (never part of UTF-8): a value is valid
    // UTF-8 exactly when Repaired would have replaced nothing in it, and
    // utf8::repaired turns it into what Repaired gives. Keys are repaired.
    Kept,
};

// Decodes one value. The failure text says what was wrong and where.
Result<Value> parse(std::string_view text, Trailing trailing, Text strings = Text::Repaired);

}  // namespace quorvane::json
