/*
 * Checks how typed fields are read out of parsed JSON: which keys count as a given field, which
 * member wins when several match, and which exact text a wrong type produces. The field tables go
 * from JSON text through objectOf to stringField or integerField, and expectField compares the
 * outcome. Key matching is tested directly on pairs of strings, and recordObject on whole parsed
 * values. An absent field is a success without a value, kept apart from a failure throughout.
 */
#include "json/fields.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace quorvane::json {
namespace {

// Parses a table row's text, which must be a JSON object; another kind of value makes std::get
// throw. A parse failure is recorded and yields an empty object, so the caller carries on, and its
// own comparison may then fail as well.
Object objectOf(const std::string& text) {
    Result<Value> value = parse(text, Trailing::Rejected);
    EXPECT_TRUE(value.ok()) << text << ": " << (value.ok() ? "" : value.error());
    if (!value.ok()) return {};
    return std::get<Object>(std::move(value).value().data);
}

// A decoded field against a case: the value when `error` is empty, else
// exactly that failure text.
template <class T>
void expectField(const Result<std::optional<T>>& field, const std::optional<T>& value, const std::string& error) {
    if (error.empty()) {
        // Fatal, because the value may only be read from a successful result. It returns from this
        // helper alone, so the calling loop still goes on to its next row.
        ASSERT_TRUE(field.ok()) << field.error();
        EXPECT_EQ(field.value(), value);
    } else {
        ASSERT_FALSE(field.ok());
        EXPECT_EQ(field.error(), error);
    }
}

// Folding can change the byte length: the key with two long s characters has 10 bytes and still
// matches the 8 of "password", so comparing lengths first would be wrong. Some literals are split
// after a hex escape because a following "e" or "d" would be read as another hex digit. The key
// with a zero byte is given its length explicitly; otherwise it would shrink to "port" and match.
TEST(JsonFields, KeyMatchesFieldExactlyOrUnderSimpleCaseFolding) {
    struct Case {
        std::string key;
        std::string name;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"password", "password", true},
        {"PASSWORD", "password", true},
        {"PassWord", "password", true},
        {"htpasswdpath", "htpasswdPath", true},
        {"HtpasswdPath", "htpasswdPath", true},
        {"pa\xC5\xBF\xC5\xBFword", "password", true},   // U+017F LONG S folds to s
        {"PA\xC5\xBF\xC5\xBFWORD", "password", true},
        {"\xE2\x84\xAA" "ey", "key", true},            // U+212A KELVIN SIGN folds to k
        {"user\xE2\x84\xAA", "userk", true},
        {"\xC5\xBF", "k", false},
        {"\xE2\x84\xAA", "s", false},
        {"passwor", "password", false},
        {"passwordd", "password", false},
        {"", "port", false},
        {"port ", "port", false},
        {std::string("port\0", 5), "port", false},
        {"p\xC3\xB6rt", "port", false},
        {"\xEF\xBC\xB0ORT", "port", false},            // FULLWIDTH P
        {"\xC4\xB0" "d", "id", false},                 // U+0130 has no simple folding to i
        {"\xC4\xB1" "d", "id", false},                 // U+0131 neither
        {"p\xFFrt", "port", false},
        {"user_name", "username", false},
        {"USER-NAME", "user-name", true},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the unprintable bytes, so that a failing key can be told apart
        // from one that looks the same.
        EXPECT_EQ(keyMatchesField(c.key, c.name), c.matches)
            << ::testing::PrintToString(c.key) << " vs " << c.name;
    }
}

// No value and no error together mean that the field was absent or null.
struct StringCase {
    std::string json;
    std::optional<std::string> value;
    std::string error;  // non-empty: a failure with this text
};

// Members are taken in document order, and an exact spelling has no priority: "username" then
// "USERNAME" gives the second, and the reverse order gives the first. A later null does not clear
// an earlier value. An empty string is a value, not an absence.
TEST(JsonFields, StringFieldTakesTheLastNonNullMatch) {
    const std::vector<StringCase> cases = {
        {"{}", std::nullopt, ""},
        {R"({"other":"x","usernames":"y"})", std::nullopt, ""},
        {R"({"username":"a"})", "a", ""},
        {R"({"username":""})", "", ""},
        {R"({"username":null})", std::nullopt, ""},
        {R"({"username":"a","USERNAME":"b"})", "b", ""},
        {R"({"USERNAME":"b","username":"a"})", "a", ""},
        {R"({"username":"a","username":null})", "a", ""},
        {R"({"username":null,"Username":"c","other":1})", "c", ""},
        {R"({"username":1})", std::nullopt, R"(cannot decode number into the string field "username")"},
        {R"({"username":true})", std::nullopt, R"(cannot decode boolean into the string field "username")"},
        {R"({"username":[]})", std::nullopt, R"(cannot decode array into the string field "username")"},
        {R"({"username":{}})", std::nullopt, R"(cannot decode object into the string field "username")"},
        // A wrong type fails even when a later member is right, and the
        // other way round.
        {R"({"username":1,"username":"a"})", std::nullopt, R"(cannot decode number into the string field "username")"},
        {R"({"username":"a","UserName":false})", std::nullopt,
         R"(cannot decode boolean into the string field "username")"},
    };
    for (const StringCase& c : cases) {
        // A failure inside expectField is reported at the helper's own line, so the trace is what
        // names the row.
        SCOPED_TRACE(c.json);
        expectField(stringField(objectOf(c.json), "username"), c.value, c.error);
    }
}

struct IntegerCase {
    std::string json;
    std::optional<std::int64_t> value;
    std::string error;
};

// The literal's form decides, not its value: 8080.0 and 1e3 are whole numbers but are refused for
// their fraction or exponent. Both ends of the 64-bit range are accepted and one step beyond each
// is an error, not a wrap. 70000 passes since no port range is applied at this level. The error
// quotes the number as written, so 1E+3 keeps its capital and sign.
TEST(JsonFields, IntegerFieldAcceptsOnlyPlainInt64Literals) {
    const std::vector<IntegerCase> cases = {
        {"{}", std::nullopt, ""},
        {R"({"port":8080})", 8080, ""},
        {R"({"port":0})", 0, ""},
        {R"({"port":-0})", 0, ""},
        {R"({"port":-1})", -1, ""},
        {R"({"port":70000})", 70000, ""},
        {R"({"port":9223372036854775807})", INT64_MAX, ""},
        {R"({"port":-9223372036854775808})", INT64_MIN, ""},
        {R"({"port":null})", std::nullopt, ""},
        {R"({"port":1,"PORT":2})", 2, ""},
        {R"({"port":1,"port":null})", 1, ""},
        {R"({"port":9223372036854775808})", std::nullopt,
         R"(cannot decode number 9223372036854775808 into the integer field "port")"},
        {R"({"port":-9223372036854775809})", std::nullopt,
         R"(cannot decode number -9223372036854775809 into the integer field "port")"},
        {R"({"port":8080.5})", std::nullopt, R"(cannot decode number 8080.5 into the integer field "port")"},
        {R"({"port":8080.0})", std::nullopt, R"(cannot decode number 8080.0 into the integer field "port")"},
        {R"({"port":1e3})", std::nullopt, R"(cannot decode number 1e3 into the integer field "port")"},
        {R"({"port":1E+3})", std::nullopt, R"(cannot decode number 1E+3 into the integer field "port")"},
        {R"({"port":"8080"})", std::nullopt, R"(cannot decode string into the integer field "port")"},
        {R"({"port":true})", std::nullopt, R"(cannot decode boolean into the integer field "port")"},
        {R"({"port":[8080]})", std::nullopt, R"(cannot decode array into the integer field "port")"},
        {R"({"port":1.5,"port":8080})", std::nullopt, R"(cannot decode number 1.5 into the integer field "port")"},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.json);
        expectField(integerField(objectOf(c.json), "port"), c.value, c.error);
    }
}

// Errors here name the record type instead of a field, and a refused number is not quoted.
TEST(JsonFields, RecordObjectAcceptsAnObjectOrNull) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"[]", "cannot decode array into AddUserRequest"},
        {"\"x\"", "cannot decode string into AddUserRequest"},
        {"1", "cannot decode number into AddUserRequest"},
        {"false", "cannot decode boolean into AddUserRequest"},
    };
    for (const auto& [text, error] : refused) {
        // The parsed value is held in a local because a successful recordObject hands back a
        // pointer into it, which must not outlive the value.
        const Result<Value> value = parse(text, Trailing::Rejected);
        ASSERT_TRUE(value.ok());
        const Result<const Object*> members = recordObject(value.value(), "AddUserRequest");
        ASSERT_FALSE(members.ok()) << text;
        EXPECT_EQ(members.error(), error);
    }

    const Result<Value> null = parse("null", Trailing::Rejected);
    ASSERT_TRUE(null.ok());
    // Null counts as a record with no members: the pointer refers to an empty object and is not
    // null, so callers can look up fields without a special case.
    const Result<const Object*> none = recordObject(null.value(), "AddUserRequest");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value()->empty());

    const Result<Value> object = parse(R"({"a":1,"a":2})", Trailing::Rejected);
    ASSERT_TRUE(object.ok());
    const Result<const Object*> members = recordObject(object.value(), "AddUserRequest");
    ASSERT_TRUE(members.ok());
    // Comparing addresses shows that the members are not copied; the result points at the object
    // inside the parsed value, duplicates included.
    EXPECT_EQ(members.value(), &std::get<Object>(object->data));
}

}  // namespace
}  // namespace quorvane::json
