/*
 * Checks the JSON reader by feeding text to parse() and comparing either a dump of the resulting
 * value or the exact error message. Most inputs sit in tables whose rows go through expectCase(),
 * and the shared table is run in both trailing modes, so a row added there must give the same
 * result in each. The remaining tests cover what a table row cannot show: the bytes kept under
 * Text::Kept, the nesting limit, the stack needed to read and free deep values, and type names.
 * Error wording is part of what is tested, so rewording a message in the reader means changing
 * rows here.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "json/utf8.hpp"
#include "value_dump.hpp"

namespace quorvane::json {
namespace {

using testing::dump;

// A row expects either a value or an error, and `error` decides which. When it is set, `value` is
// not looked at.
struct ReaderCase {
    std::string input;
    // The dumped value ("#" marks a number literal), or empty when `error` is set.
    std::string value;
    // Left empty for input that must parse. An expected failure therefore needs its full message,
    // as there is no way to say that any error will do.
    std::string error;
};

// Gives assertion messages the outcome that did happen: the dumped value when an error was
// expected, or the error when a value was. It tests ok() first because a result holds one or the
// other.
std::string describe(const Result<Value>& result) {
    return result.ok() ? "value " + dump(result.value()) : "error " + result.error();
}

// The ASSERT macros return from this helper alone, so a failed row does not stop the caller's loop
// and the later rows are still tried.
void expectCase(const ReaderCase& c, Trailing trailing) {
    const Result<Value> result = parse(c.input, trailing);
    // Each branch asserts the outcome before reading value() or error(), so the wrong one is never
    // read from a result that went the other way.
    if (c.error.empty()) {
        ASSERT_TRUE(result.ok()) << describe(result);
        EXPECT_EQ(dump(result.value()), c.value);
    } else {
        ASSERT_FALSE(result.ok()) << describe(result);
        EXPECT_EQ(result.error(), c.error);
    }
}

// Cases that read the same whether or not trailing text is looked at.
const std::vector<ReaderCase> commonCases = {
    // Literals, numbers and white space.
    {"null", "null", ""},
    {" \t\r\n true \n", "true", ""},
    {"false", "false", ""},
    {"0", "#0", ""},
    {"-0", "#-0", ""},
    {"-12.5e+3", "#-12.5e+3", ""},
    {"1E-2", "#1E-2", ""},
    {"8080.5", "#8080.5", ""},
    {"9223372036854775808", "#9223372036854775808", ""},
    // Containers keep order and duplicates.
    {"[]", "[]", ""},
    {"{}", "{}", ""},
    {" [ 1 , [ 2 , [ ] ] , { } ] ", "[#1,[#2,[]],{}]", ""},
    {R"({"a":1,"b":[true,null],"a":"x"})", R"({"a":#1,"b":[true,null],"a":"x"})", ""},
    {R"({"":""})", R"({"":""})", ""},
    // Escapes.
    {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")", ""},
    {R"("\u0041\u00e9\u00E9\uAC00")", "\"A\xC3\xA9\xC3\xA9\xEA\xB0\x80\"", ""},
    {R"("\u0000")", R"("\u0000")", ""},
    {R"("\u003c")", R"("\u003c")", ""},
    // Surrogate escapes: pairs join, anything alone is U+FFFD, and the escape
    // after a lone high surrogate is read on its own.
    {R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\"", ""},
    {R"("\ud83d")", "\"\xEF\xBF\xBD\"", ""},
    {R"("\ud83dx")", "\"\xEF\xBF\xBDx\"", ""},
    {R"("\ude00")", "\"\xEF\xBF\xBD\"", ""},
    {R"("\ude00\ud83d")", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", ""},
    {R"("\ud83d\u0041")", "\"\xEF\xBF\xBD" "A\"", ""},
    {R"("\ud83d\n")", "\"\xEF\xBF\xBD\\n\"", ""},
    {R"("\ud83d\ud83d\ude00")", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\"", ""},
    {R"("\ud83d\ude0")", "", R"(invalid character '"' in \u hexadecimal character escape)"},
    // Raw bytes: valid UTF-8 kept, each invalid byte one U+FFFD.
    {"\"\xEC\x82\xAC\xEC\x9A\xA9\xEC\x9E\x90 \xF0\x9F\x98\x80 \x7F \xC2\x80\"",
     "\"\xEC\x82\xAC\xEC\x9A\xA9\xEC\x9E\x90 \xF0\x9F\x98\x80 \x7F \xC2\x80\"", ""},
    {"\"\xFF\"", "\"\xEF\xBF\xBD\"", ""},
    {"\"\xC0\xAF\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", ""},              // overlong '/'
    {"\"\xE0\x80\xAF\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", ""},  // overlong, three bytes
    {"\"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", ""},  // encoded surrogate
    {"\"\xF4\x90\x80\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", ""},  // above U+10FFFF
    {"\"\xE2\x82\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", ""},                 // cut short by the quote
    {"\"\xE2\x82x\"", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\"", ""},
    {"\"\x80\xE2\x82\xAC\"", "\"\xEF\xBF\xBD\xE2\x82\xAC\"", ""},         // stray continuation, then a euro sign
    // Errors.
    {"", "", "unexpected end of JSON input"},
    {" \t\r\n", "", "unexpected end of JSON input"},
    {"\xEF\xBB\xBF{}", "", "invalid character '\xC3\xAF' looking for beginning of value"},
    {"\x80", "", "invalid character '\\u0080' looking for beginning of value"},
    {"\v1", "", "invalid character '\\v' looking for beginning of value"},
    {"'a'", "", "invalid character '\\'' looking for beginning of value"},
    {"NaN", "", "invalid character 'N' looking for beginning of value"},
    {"+1", "", "invalid character '+' looking for beginning of value"},
    {".5", "", "invalid character '.' looking for beginning of value"},
    {"[1,]", "", "invalid character ']' looking for beginning of value"},
    {"[,1]", "", "invalid character ',' looking for beginning of value"},
    {R"({"a":1,})", "", "invalid character '}' looking for beginning of object key string"},
    {"{1:2}", "", "invalid character '1' looking for beginning of object key string"},
    {"{'a':2}", "", "invalid character '\\'' looking for beginning of object key string"},
    {R"({"a" 1})", "", "invalid character '1' after object key"},
    {R"({"a":1 "b":2})", "", "invalid character '\"' after object key:value pair"},
    {R"({"a":1])", "", "invalid character ']' after object key:value pair"},
    {"[1 2]", "", "invalid character '2' after array element"},
    {"[1}", "", "invalid character '}' after array element"},
    {"-", "", "unexpected end of JSON input"},
    {"-x", "", "invalid character 'x' in numeric literal"},
    {"1.", "", "unexpected end of JSON input"},
    {"1.x", "", "invalid character 'x' after decimal point in numeric literal"},
    {"1e", "", "unexpected end of JSON input"},
    {"1e+", "", "unexpected end of JSON input"},
    {"1ex", "", "invalid character 'x' in exponent of numeric literal"},
    {"tru", "", "unexpected end of JSON input"},
    {"trUe", "", "invalid character 'U' in literal true (expecting 'u')"},
    {"fals", "", "unexpected end of JSON input"},
    {"nUll", "", "invalid character 'U' in literal null (expecting 'u')"},
    {"\"abc", "", "unexpected end of JSON input"},
    {"\"abc\\", "", "unexpected end of JSON input"},
    {"\"\\u12", "", "unexpected end of JSON input"},
    {"\"a\nb\"", "", "invalid character '\\n' in string literal"},
    {std::string("\"a\0b\"", 5), "", "invalid character '\\x00' in string literal"},
    {"\"\x1F\"", "", "invalid character '\\x1f' in string literal"},
    {R"("\x")", "", "invalid character 'x' in string escape code"},
    {R"("\U0041")", "", "invalid character 'U' in string escape code"},
    {R"("\u12g4")", "", "invalid character 'g' in \\u hexadecimal character escape"},
    {"[", "", "unexpected end of JSON input"},
    {"[1", "", "unexpected end of JSON input"},
    {"{", "", "unexpected end of JSON input"},
    {R"({"a")", "", "unexpected end of JSON input"},
    {R"({"a":)", "", "unexpected end of JSON input"},
    {R"({"a":1,)", "", "unexpected end of JSON input"},
};

TEST(JsonReader, CommonCasesWithTrailingRejected) {
    for (const ReaderCase& c : commonCases) {
        // PrintToString quotes the input and escapes control bytes, so a row with a null or a line
        // break in it can still be recognised in the failure output.
        SCOPED_TRACE(::testing::PrintToString(c.input));
        expectCase(c, Trailing::Rejected);
    }
}

// The failing rows matter most here: ignoring what follows the value must not excuse an error
// inside it, so "[1}" and a lone "-" fail with the same messages as in the strict mode.
TEST(JsonReader, CommonCasesWithTrailingIgnored) {
    for (const ReaderCase& c : commonCases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        expectCase(c, Trailing::Ignored);
    }
}

// Text after the first value: refused for a whole document, not looked at
// for a request body (but the first value itself must be complete and valid).
struct TrailingCase {
    // Holds a first value, complete or broken, and what comes after it. A std::string built with
    // an explicit length is needed where that includes a null byte, which would otherwise end the
    // literal.
    std::string input;
    // Set in every row of the table, since each input must fail when it is read as a whole
    // document.
    std::string rejectedError;
    std::string ignoredValue;  // empty: an error in that mode too
    std::string ignoredError;
};

// Kept text: what Repaired would replace stays (a lone surrogate as the one
// byte 0xFF), and utf8::repaired of it is exactly what Repaired gives; keys
// are repaired either way.
TEST(JsonReader, KeptTextRepairsToWhatRepairedGives) {
    const struct {
        std::string input;
        std::string kept;  // the string value's bytes
    } cases[] = {
        {"\"plain \xEB\xB9\x84\"", "plain \xEB\xB9\x84"},
        {"\"a\xFF" "b\"", "a\xFF" "b"},
        {"\"\xED\xA0\x80\"", "\xED\xA0\x80"},
        {"\"\xC0\xAF\xEC\x95\"", "\xC0\xAF\xEC\x95"},
        {R"("a\ud800b")", "a\xFF" "b"},
        {R"("\udc00\ud800")", "\xFF\xFF"},
        {R"("\ud800\u0041")", "\xFF" "A"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ufffd")", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Result<Value> kept = parse(c.input, Trailing::Rejected, Text::Kept);
        // With the third argument left out the reader repairs text, which gives the reference that
        // the kept bytes are measured against.
        const Result<Value> repaired = parse(c.input, Trailing::Rejected);
        ASSERT_TRUE(kept.ok() && repaired.ok());
        const std::string& keptText = std::get<std::string>(kept->data);
        EXPECT_EQ(keptText, c.kept);
        EXPECT_EQ(utf8::repaired(keptText), std::get<std::string>(repaired->data));
        // Ties the validity check to the repair: text counts as valid exactly when repairing
        // leaves it unchanged. For the plain row both sides are true, and for a, 0xFF, b both are
        // false.
        EXPECT_EQ(utf8::isValid(keptText), keptText == std::get<std::string>(repaired->data));
    }
    // One object shows both rules at once. The bad byte in the key becomes U+FFFD although
    // Text::Kept was asked for, while the same byte in the value stays.
    const Result<Value> object = parse("{\"k\xFF\":\"v\xFF\"}", Trailing::Rejected, Text::Kept);
    ASSERT_TRUE(object.ok());
    const auto& members = std::get<Object>(object->data);
    // Must be an ASSERT, as the lines below index the first member and would read past the end of
    // an empty object.
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].first, "k\xEF\xBF\xBD");
    EXPECT_EQ(std::get<std::string>(members[0].second.data), "v\xFF");
}

// The end of a number decides some of these rows. In "01" the zero is already a complete number,
// so the 1 counts as trailing text: an error for a document, and the value 0 when trailing text is
// ignored. "123abc" splits the same way after the 3.
TEST(JsonReader, TextAfterTheValue) {
    const std::vector<TrailingCase> cases = {
        {R"({"a":"b"}garbage)", "invalid character 'g' after top-level value", R"({"a":"b"})", ""},
        {"{} {}", "invalid character '{' after top-level value", "{}", ""},
        {"[1]]", "invalid character ']' after top-level value", "[#1]", ""},
        {R"("a" "b")", "invalid character '\"' after top-level value", R"("a")", ""},
        {"nullx", "invalid character 'x' after top-level value", "null", ""},
        {"123abc", "invalid character 'a' after top-level value", "#123", ""},
        {"01", "invalid character '1' after top-level value", "#0", ""},
        {"1 2", "invalid character '2' after top-level value", "#1", ""},
        {"{}\xEF\xBB\xBF", "invalid character '\xC3\xAF' after top-level value", "{}", ""},
        {std::string("{}\0", 3), "invalid character '\\x00' after top-level value", "{}", ""},
        // A broken value is broken in both modes, whatever follows it.
        {"[1,]x", "invalid character ']' looking for beginning of value", "",
         "invalid character ']' looking for beginning of value"},
        {R"({"a":)", "unexpected end of JSON input", "", "unexpected end of JSON input"},
    };
    for (const TrailingCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        expectCase({c.input, "", c.rejectedError}, Trailing::Rejected);
        // The row's unused field is empty, which is what expectCase() needs: an empty ignoredError
        // makes it compare ignoredValue, and a set one makes it compare the message.
        expectCase({c.input, c.ignoredValue, c.ignoredError}, Trailing::Ignored);
    }
}

TEST(JsonReader, NestingIsCappedWithoutExhaustingTheStack) {
    // Has to match the reader's own cap. The test pins it from both sides, with 10000 levels
    // accepted and 10001 refused.
    constexpr std::size_t limit = 10000;
    const auto nested = [](std::size_t depth, char open, char close, std::string_view inner) {
        return std::string(depth, open) + std::string(inner) + std::string(depth, close);
    };

    const Result<Value> deepest = parse(nested(limit, '[', ']', ""), Trailing::Rejected);
    ASSERT_TRUE(deepest.ok()) << deepest.error();
    // Walks down with a pointer into `deepest`, which must outlive the loop. Going level by level
    // avoids recursion and copies of a deeply nested value.
    const Value* level = &deepest.value();
    std::size_t depth = 0;
    while (const auto* array = std::get_if<Array>(&level->data)) {
        // Counted before the empty check, so the innermost array, which has no element to step
        // into, is included and the total comes to 10000.
        ++depth;
        if (array->empty()) break;
        level = &array->front();
    }
    EXPECT_EQ(depth, limit);

    for (const Trailing trailing : {Trailing::Rejected, Trailing::Ignored}) {
        const Result<Value> tooDeep = parse(nested(limit + 1, '[', ']', ""), trailing);
        ASSERT_FALSE(tooDeep.ok());
        EXPECT_EQ(tooDeep.error(), "exceeded max depth");
    }

    // Far deeper hostile input, unclosed and mixed, ends in the same failure.
    std::string hostile;
    // Opens 200000 levels, twenty times the cap, alternating arrays and objects so that both kinds
    // count towards the same depth. Nothing is closed, so getting the depth error instead of
    // "unexpected end of JSON input" shows that reading stopped at the cap.
    for (int i = 0; i < 200000; ++i) hostile += (i % 2) ? "{\"k\":" : "[";
    const Result<Value> refused = parse(hostile, Trailing::Ignored);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "exceeded max depth");

    // Depth is nesting, not count: many siblings are fine.
    std::string wide = "[";
    // The first element goes in without a comma. The text never nests deeper than two levels yet
    // has 50000 inner arrays, five times the cap, so a counter that was not lowered when an array
    // closes would fail here.
    for (int i = 0; i < 50000; ++i) wide += i ? ",[]" : "[]";
    wide += "]";
    const Result<Value> siblings = parse(wide, Trailing::Rejected);
    ASSERT_TRUE(siblings.ok()) << siblings.error();
    EXPECT_EQ(std::get<Array>(siblings->data).size(), 50000u);
}

// Reading and freeing the deepest accepted values must not need a deep
// stack: both run here on a thread with a quarter of a megabyte.
TEST(JsonReader, DeepValuesAreReadAndFreedOnASmallStack) {
    // The thread records its results in these flags and the test checks them after the join. They
    // start as false, so a step that was not reached counts as a failure.
    struct Work {
        bool arraysOk = false;
        bool objectsOk = false;
        bool mixedOk = false;
    } work;
    // The unary plus turns the lambda into the plain function pointer that pthread_create takes.
    // That works only without captures, so the flags come in through the argument.
    const auto body = +[](void* argument) -> void* {
        auto& w = *static_cast<Work*>(argument);
        constexpr std::size_t depth = 10000;
        // The parsed value is a temporary and is destroyed at the end of this statement, so
        // freeing it also happens on the small stack.
        w.arraysOk = parse(std::string(depth, '[') + std::string(depth, ']'), Trailing::Rejected).ok();
        std::string objects;
        for (std::size_t i = 0; i < depth; ++i) objects += "{\"k\":";
        objects += "null" + std::string(depth, '}');
        w.objectsOk = parse(objects, Trailing::Rejected).ok();
        std::string mixed;
        // Every level already holds finished members when the next one opens. The depth stays
        // within the cap: i = 9998 opens level 9999 with its empty array at level 10000, and i =
        // 9999 opens level 10000. The failure therefore comes from the input ending, with the
        // whole nest already built.
        for (std::size_t i = 0; i < depth; ++i) mixed += (i % 2) ? "[1,\"s\"," : "{\"a\":[],\"b\":";
        // Unclosed: the partly built value is freed on the failure path.
        w.mixedOk = !parse(mixed, Trailing::Ignored).ok();
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The size must be set after the attributes are initialised and before the thread is created,
    // as it has no effect on a running thread. With 10000 levels, 256 KiB leaves about 26 bytes a
    // level, too little for a recursive call on each.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &work), 0);
    // The join must come before the flags are read and before `work`, which lives on this stack,
    // goes out of scope.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(work.arraysOk);
    EXPECT_TRUE(work.objectsOk);
    EXPECT_TRUE(work.mixedOk);
}

// The keys "after" and "last" follow nested objects that have just closed, so they come out in the
// right place only if the reader returns to the enclosing object and its member list each time.
TEST(JsonReader, ObjectNestedInsideObjectsKeepsEachKey) {
    const Result<Value> result =
        parse(R"({"outer":{"inner":{"x":[1,{"y":"z"}]},"after":2},"last":null})", Trailing::Rejected);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(dump(result.value()), R"({"outer":{"inner":{"x":[#1,{"y":"z"}]},"after":#2},"last":null})");
}

// The names describe the kind of value and not its text, so true gives "boolean".
TEST(JsonValue, TypeNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", "null"}, {"true", "boolean"}, {"1", "number"},
        {"\"s\"", "string"}, {"[]", "array"}, {"{}", "object"},
    };
    for (const auto& [text, name] : cases) {
        const Result<Value> value = parse(text, Trailing::Rejected);
        ASSERT_TRUE(value.ok()) << text;
        // Compares the characters, where a plain equality check on C strings would compare their
        // addresses.
        EXPECT_STREQ(value->typeName(), name.c_str()) << text;
    }
}

}  // namespace
}  // namespace quorvane::json
