// The JSON reader on arbitrary bytes, in both trailing modes. Besides not
// crashing, every accepted document must survive a round trip: written back
// (strings through the service's own writer) and read again it gives the same
// value, and the written text is a fixed point. Kept text, repaired, is the
// repaired text. The add-request decoder runs on the same bytes, since it is
// what reads request bodies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/utf8.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "users/add_user_request.hpp"

namespace {

using namespace quorvane::json;

[[noreturn]] void fail(const char* what) {
    __builtin_printf("json_reader invariant broken: %s\n", what);
    std::abort();
}

bool sameValue(const Value& a, const Value& b);

bool sameArray(const Array& a, const Array& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameValue(a[i], b[i])) return false;
    return true;
}

bool sameObject(const Object& a, const Object& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || !sameValue(a[i].second, b[i].second)) return false;
    return true;
}

bool sameValue(const Value& a, const Value& b) {
    if (a.data.index() != b.data.index()) return false;
    if (const auto* x = std::get_if<bool>(&a.data)) return *x == std::get<bool>(b.data);
    if (const auto* x = std::get_if<Number>(&a.data)) return x->literal == std::get<Number>(b.data).literal;
    if (const auto* x = std::get_if<std::string>(&a.data)) return *x == std::get<std::string>(b.data);
    if (const auto* x = std::get_if<Array>(&a.data)) return sameArray(*x, std::get<Array>(b.data));
    if (const auto* x = std::get_if<Object>(&a.data)) return sameObject(*x, std::get<Object>(b.data));
    return true;  // null
}

bool validUtf8(std::string_view text) {
    while (!text.empty()) {
        const auto d = utf8::decode(text);
        if (!d.valid || d.width == 0 || d.width > text.size()) return false;
        text.remove_prefix(d.width);
    }
    return true;
}

// Compact text of a value: strings and keys through appendString, numbers by
// their literal. Recursion depth is bounded by the reader's nesting cap.
void write(std::string& out, const Value& value) {
    if (value.isNull()) {
        out += "null";
    } else if (const auto* b = std::get_if<bool>(&value.data)) {
        out += *b ? "true" : "false";
    } else if (const auto* n = std::get_if<Number>(&value.data)) {
        out += n->literal;
    } else if (const auto* s = std::get_if<std::string>(&value.data)) {
        if (!validUtf8(*s)) fail("a decoded string holds invalid UTF-8");
        appendString(out, *s);
    } else if (const auto* a = std::get_if<Array>(&value.data)) {
        out += '[';
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (i) out += ',';
            write(out, (*a)[i]);
        }
        out += ']';
    } else {
        const auto& o = std::get<Object>(value.data);
        out += '{';
        for (std::size_t i = 0; i < o.size(); ++i) {
            if (i) out += ',';
            if (!validUtf8(o[i].first)) fail("a decoded key holds invalid UTF-8");
            appendString(out, o[i].first);
            out += ':';
            write(out, o[i].second);
        }
        out += '}';
    }
}

// `kept` (read with Text::Kept) and `repaired` (the same text read as usual)
// have the same shape; each kept string repairs to the repaired one, and is
// valid UTF-8 exactly when nothing was replaced in it; keys are the same.
bool keptMatches(const Value& kept, const Value& repaired) {
    if (kept.data.index() != repaired.data.index()) return false;
    if (const auto* k = std::get_if<std::string>(&kept.data)) {
        const auto& r = std::get<std::string>(repaired.data);
        return utf8::repaired(*k) == r && utf8::isValid(*k) == (*k == r);
    }
    if (const auto* k = std::get_if<Array>(&kept.data)) {
        const auto& r = std::get<Array>(repaired.data);
        if (k->size() != r.size()) return false;
        for (std::size_t i = 0; i < k->size(); ++i)
            if (!keptMatches((*k)[i], r[i])) return false;
        return true;
    }
    if (const auto* k = std::get_if<Object>(&kept.data)) {
        const auto& r = std::get<Object>(repaired.data);
        if (k->size() != r.size()) return false;
        for (std::size_t i = 0; i < k->size(); ++i)
            if ((*k)[i].first != r[i].first || !keptMatches((*k)[i].second, r[i].second)) return false;
        return true;
    }
    return sameValue(kept, repaired);
}

void checkRoundTrip(const Value& value) {
    std::string text;
    write(text, value);
    auto again = parse(text, Trailing::Rejected);
    if (!again) fail("written text is not accepted again");
    if (!sameValue(value, *again)) fail("value changed in a round trip");
    std::string second;
    write(second, *again);
    if (second != text) fail("written text is not a fixed point");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto whole = parse(text, Trailing::Rejected);
    auto first = parse(text, Trailing::Ignored);
    if (whole) {
        // A whole document is also a document's first value.
        if (!first) fail("accepted as a whole document but not as a first value");
        if (!sameValue(*whole, *first)) fail("the two modes read different values");
    }
    if (first) checkRoundTrip(*first);
    auto kept = parse(text, Trailing::Ignored, Text::Kept);
    if (kept.ok() != first.ok()) fail("kept text changes what is accepted");
    if (kept && !keptMatches(*kept, *first)) fail("kept text does not repair to the repaired text");
    if (!whole && whole.error().empty()) fail("a failure without a text");
    if (!first && first.error().empty()) fail("a failure without a text");

    // Any bytes, written as a string and read back, come back as themselves
    // when they are valid UTF-8 and as valid UTF-8 in any case.
    std::string quoted;
    appendString(quoted, text);
    auto string = parse(quoted, Trailing::Rejected);
    if (!string) fail("a written string is not accepted");
    const auto* decoded = std::get_if<std::string>(&string->data);
    if (!decoded) fail("a written string is read as another type");
    if (!validUtf8(*decoded)) fail("a string read back holds invalid UTF-8");
    if (validUtf8(text) && *decoded != text) fail("valid UTF-8 changed in a string round trip");

    // The body decoder agrees with the reader on what a first value is.
    auto request = quorvane::users::decodeAddUserRequest(std::string(text));
    if (request && !first) fail("a body decoded although its first value is not JSON");
    if (request && (!validUtf8(request->Username) || !validUtf8(request->Password)))
        fail("decoded fields hold invalid UTF-8");
    if (request && request->PasswordRepaired && request->Password.find(utf8::replacementText) == std::string::npos)
        fail("a repaired password holds no U+FFFD");
    return 0;
}
