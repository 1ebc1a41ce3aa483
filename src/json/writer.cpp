#include "json/writer.hpp"

#include "json/utf8.hpp"

namespace quorvane::json {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t unit) {
    out += "\\u";
    out.push_back(hexDigits[(unit >> 12) & 0xF]);
    out.push_back(hexDigits[(unit >> 8) & 0xF]);
    out.push_back(hexDigits[(unit >> 4) & 0xF]);
    out.push_back(hexDigits[unit & 0xF]);
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                // Kept out of the text so that a reply can never close a
                // <script> element or start an entity when embedded in HTML.
                case '<':
                case '>':
                case '&': appendUnicodeEscape(out, byte); break;
                default:
                    if (byte < 0x20) {
                        appendUnicodeEscape(out, byte);
                    } else {
                        out.push_back(static_cast<char>(byte));
                    }
            }
            ++i;
            continue;
        }
        const utf8::Decoded decoded = utf8::decode(text.substr(i));
        if (!decoded.valid) {
            out += "\\ufffd";
        } else if (decoded.rune == 0x2028 || decoded.rune == 0x2029) {
            // Line terminators for JavaScript, though not for JSON.
            appendUnicodeEscape(out, decoded.rune);
        } else {
            out.append(text.substr(i, decoded.width));
        }
        i += decoded.width;
    }
    out.push_back('"');
}

void Writer::beforeValue() {
    if (needComma_) {
        out_.push_back(',');
    }
    needComma_ = false;
}

Writer& Writer::open(char bracket) {
    beforeValue();
    out_.push_back(bracket);
    return *this;
}

Writer& Writer::close(char bracket) {
    out_.push_back(bracket);
    needComma_ = true;
    return *this;
}

Writer& Writer::beginArray() { return open('['); }
Writer& Writer::endArray() { return close(']'); }
Writer& Writer::beginObject() { return open('{'); }
Writer& Writer::endObject() { return close('}'); }

Writer& Writer::key(std::string_view name) {
    beforeValue();
    appendString(out_, name);
    out_.push_back(':');
    return *this;
}

Writer& Writer::string(std::string_view text) {
    beforeValue();
    appendString(out_, text);
    needComma_ = true;
    return *this;
}

Writer& Writer::integer(std::int64_t number) {
    beforeValue();
    out_ += std::to_string(number);
    needComma_ = true;
    return *this;
}

}  // namespace quorvane::json
