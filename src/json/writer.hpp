// The compact JSON writer. Text is escaped so that the output is safe to
// embed in HTML: quotation mark and backslash with a backslash; \b \f \n \r
// \t short escapes; other controls below U+0020 and "<", ">", "&" as \u00XX
// (lower-case hex); U+2028 and U+2029 as \u2028 and \u2029; each byte outside
// a valid UTF-8 sequence as \ufffd; everything else as it is. appendString is
// a pure function; a Writer belongs to the one caller building its value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::json {

// Appends text as a quoted JSON string.
void appendString(std::string& out, std::string_view text);

// Builds one value in memory. Commas are placed automatically; the caller
// keeps the nesting balanced.
class Writer {
public:
    Writer& beginArray();
    Writer& endArray();
    Writer& beginObject();
    Writer& endObject();
    Writer& key(std::string_view name);  // inside an object, before its value
    Writer& string(std::string_view text);
    Writer& integer(std::int64_t number);

    // The compact text, without a trailing line feed.
    std::string take() && { return std::move(out_); }
    const std::string& text() const { return out_; }

private:
    void beforeValue();
    Writer& open(char bracket);
    Writer& close(char bracket);
    std::string out_;
    bool needComma_ = false;
};

}  // namespace quorvane::json
