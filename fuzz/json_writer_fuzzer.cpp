// The JSON writer's string escaping against a plain byte-by-byte reading of
// the same rules, the writer's piece storage against its one-string storage,
// and the listing's entry writer, which writes each `User` object, against
// the same reference. The input is split at 0xFE bytes into the texts of an array, so
// texts of any length and content (the rest of the input) are reachable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/utf8.hpp"
#include "json/writer.hpp"
#include "users/user_list_writer.hpp"

namespace {

using namespace quorvane::json;

[[noreturn]] void fail(const char* what) {
    __builtin_printf("json_writer invariant broken: %s\n", what);
    std::abort();
}

void escapeTo(std::string& out, char32_t unit) {
    constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

// One byte or sequence at a time, straight from the rules.
std::string reference(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const utf8::Decoded decoded = utf8::decode(text.substr(i));
            if (!decoded.valid) {
                out += "\\ufffd";
            } else if (decoded.rune == 0x2028 || decoded.rune == 0x2029) {
                escapeTo(out, decoded.rune);
            } else {
                out.append(text.substr(i, decoded.width));
            }
            i += decoded.width;
            continue;
        }
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte == '<' || byte == '>' || byte == '&') {
                    escapeTo(out, byte);
                } else {
                    out += static_cast<char>(byte);
                }
        }
        ++i;
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> texts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '\xFE') {
            texts.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }

    std::string expected = "[";
    std::string expectedUsers = "[";
    quorvane::users::UserListWriter users;
    Writer whole;
    Writer pieces(Writer::Storage::pieces);
    whole.beginArray();
    pieces.beginArray();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string alone = "prefix";
        appendString(alone, texts[i]);
        if (alone != "prefix" + reference(texts[i])) fail("appendString differs from the reference");
        if (i > 0) expected += ',';
        expected += reference(texts[i]);
        if (i > 0) expectedUsers += ',';
        expectedUsers += "{\"username\":" + reference(texts[i]) + "}";
        users.entry(texts[i], texts[i]);
        whole.string(texts[i]);
        pieces.string(texts[i]);
    }
    expected += ']';
    whole.endArray();
    pieces.endArray();

    if (whole.text() != expected) fail("the writer differs from the reference");
    std::string joined;
    for (const auto& piece : std::move(pieces).takePieces()) joined += piece;
    if (joined != expected) fail("the pieces differ from the one string");
    std::string list;
    for (const auto& piece : std::move(users).take()) list += piece;
    if (list != expectedUsers + "]") fail("the listing's entries differ from the reference");
    return 0;
}
