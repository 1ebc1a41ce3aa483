/*
 * Decodes members of a parsed object into typed values for a record. recordObject yields the
 * member list, and the three public field getters then each pass their own converter to
 * lastMatching, which does the walking, matching and null handling once for all types. Failures
 * travel back as a Result carrying text that names the field; an absent field is a success holding
 * an empty optional.
 */
#include "json/fields.hpp"

#include <optional>

#include "common/ascii.hpp"
#include "common/decimal.hpp"
#include "json/utf8.hpp"

namespace quorvane::json {

namespace {

// True when rune and the ASCII character c fall in one orbit of Unicode
// simple case folding. Besides the two ASCII cases, only U+212A KELVIN SIGN
// (with k) and U+017F LATIN SMALL LETTER LONG S (with s) share an orbit with
// an ASCII character.
bool foldsTo(char32_t rune, char c) {
    if (rune < 0x80) return asciiLower(static_cast<char>(rune)) == asciiLower(c);
    const char lower = asciiLower(c);
    return (rune == 0x212A && lower == 'k') || (rune == 0x017F && lower == 's');
}

// Converts each non-null match, not just the winning one, so {"port":"x","PORT":80} fails on its
// first member although the second would do. Nulls are skipped before conversion:
// {"port":80,"port":null} gives 80.
template <class Found>
Result<std::optional<Found>> lastMatching(const Object& object, std::string_view name,
                                          Result<Found> (*convert)(const Value&, std::string_view)) {
    std::optional<Found> found;
    for (const auto& [key, value] : object) {
        if (!keyMatchesField(key, name) || value.isNull()) continue;
        Result<Found> converted = convert(value, name);
        if (!converted) return failure(converted);
        found = std::move(converted).value();
    }
    return found;
}

Failure wrongType(const Value& value, std::string_view kind, std::string_view name, std::string_view part = "") {
    return failure("cannot decode " + std::string(value.typeName()) + " into " + std::string(part) + "the " +
                   std::string(kind) + " field \"" + std::string(name) + "\"");
}

Result<std::string> asString(const Value& value, std::string_view name) {
    if (const auto* text = std::get_if<std::string>(&value.data)) return *text;
    return wrongType(value, "string", name);
}

Result<std::vector<std::string>> asStringArray(const Value& value, std::string_view name) {
    const auto* array = std::get_if<Array>(&value.data);
    if (array == nullptr) return wrongType(value, "string array", name);
    std::vector<std::string> texts;
    texts.reserve(array->size());
    for (const Value& element : *array) {
        const auto* text = std::get_if<std::string>(&element.data);
        // The element's own type goes into the message, since the outer value did have the right
        // type.
        if (text == nullptr) return wrongType(element, "string array", name, "an element of ");
        texts.push_back(*text);
    }
    return texts;
}

Result<std::int64_t> asInteger(const Value& value, std::string_view name) {
    const auto* number = std::get_if<Number>(&value.data);
    if (number == nullptr) return wrongType(value, "integer", name);
    // The literal is valid JSON already; parseDecimal rejects what is left to
    // reject: a fraction or exponent and values beyond int64.
    const std::string& literal = number->literal;
    const std::optional<std::int64_t> parsed = parseDecimal<std::int64_t>(literal);
    if (!parsed) {
        return failure("cannot decode number " + literal + " into the integer field \"" + std::string(name) + "\"");
    }
    return *parsed;
}

}  // namespace

// Walks both texts in step: one ASCII character of name against one decoded character of key,
// which may be wider. KELVIN SIGN takes three bytes of key to match a single 'k', so the byte
// lengths can't be compared up front.
bool keyMatchesField(std::string_view key, std::string_view name) {
    if (key == name) return true;
    std::size_t at = 0;
    for (const char c : name) {
        // Also keeps decode from being given an empty view, whose first byte it would read.
        if (at >= key.size()) return false;
        const utf8::Decoded decoded = utf8::decode(key.substr(at));
        if (!decoded.valid || !foldsTo(decoded.rune, c)) return false;
        at += decoded.width;
    }
    // Rejects a key that merely begins with the name, such as "ports" for "port".
    return at == key.size();
}

Result<std::optional<std::string>> stringField(const Object& object, std::string_view name) {
    return lastMatching<std::string>(object, name, &asString);
}

Result<std::optional<std::vector<std::string>>> stringArrayField(const Object& object, std::string_view name) {
    return lastMatching<std::vector<std::string>>(object, name, &asStringArray);
}

Result<std::optional<std::int64_t>> integerField(const Object& object, std::string_view name) {
    return lastMatching<std::int64_t>(object, name, &asInteger);
}

Result<const Object*> recordObject(const Value& value, std::string_view recordName) {
    // Static, because the caller receives a pointer that must stay valid after the return.
    static const Object noMembers;
    if (value.isNull()) return &noMembers;
    if (const auto* object = std::get_if<Object>(&value.data)) return object;
    return failure("cannot decode " + std::string(value.typeName()) + " into " + std::string(recordName));
}

}  // namespace quorvane::json
