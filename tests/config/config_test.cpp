/*
 * Feeds JSON texts held in memory to decodeConfig and compares either the decoded record or the
 * exact error text; no config.json is read. The tests share one pattern: a table of rows, a trace
 * naming the current text, one decode, then a branch on whether the row expects an error. The
 * first table covers the syntax of the document along with the path and port, and the later ones
 * cover the optional fields. Each decode gives a new result, so rows do not affect each other, but
 * a failed ASSERT ends its test and leaves the remaining rows unchecked.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::config {
namespace {

// In a row that expects an error, path and port are placeholders that the loop does not look at.
struct DecodeCase {
    std::string text;
    std::string path;
    // Zero is also what a record without a port decodes to, so a row with 0 cannot tell a missing
    // port from a written 0. The optional fields further down do keep that difference.
    std::int64_t port = 0;
    std::string error;  // non-empty: decoding fails with this text
};

// Some rows need a second look. The byte-order mark is refused at its first byte, 0xEF, which the
// message shows as the character U+00EF, hence "\xC3\xAF". In 08080 the number ends after the
// leading 0, so the complaint is about an '8' following a finished pair. Keys match regardless of
// case and the later one wins even over an exact spelling: "exact" followed by a folded key yields
// "folded". A wrong type is not forgiven by a later good value: false followed by "a" still fails.
TEST(DecodeConfig, ReadsOneObjectStrictly) {
    const std::vector<DecodeCase> cases = {
        {R"({"htpasswdPath":"users.htpasswd","port":8080})", "users.htpasswd", 8080, ""},
        {" \n\t{ \"htpasswdPath\" : \"a\" , \"port\" : 1 } \r\n ", "a", 1, ""},
        // Empty input, a byte-order mark, trailing text.
        {"", "", 0, "unexpected end of JSON input"},
        {" \n\t\r ", "", 0, "unexpected end of JSON input"},
        {"\xEF\xBB\xBF{\"htpasswdPath\":\"a\"}", "", 0, "invalid character '\xC3\xAF' looking for beginning of value"},
        {R"({"htpasswdPath":"a"} x)", "", 0, "invalid character 'x' after top-level value"},
        {R"({"htpasswdPath":"a"}{})", "", 0, "invalid character '{' after top-level value"},
        {R"({"htpasswdPath":"a"},)", "", 0, "invalid character ',' after top-level value"},
        {R"({"htpasswdPath":"a",})", "", 0, "invalid character '}' looking for beginning of object key string"},
        // The whole text is checked before any type: a syntax error later in
        // the file wins over a wrong type earlier.
        {R"({"port":"x",})", "", 0, "invalid character '}' looking for beginning of object key string"},
        // Top-level values other than an object; null is an empty record.
        {"null", "", 0, ""},
        {" null\n", "", 0, ""},
        {"[]", "", 0, "cannot decode array into Config"},
        {R"([{"htpasswdPath":"a"}])", "", 0, "cannot decode array into Config"},
        {R"("users.htpasswd")", "", 0, "cannot decode string into Config"},
        {"8000", "", 0, "cannot decode number into Config"},
        {"true", "", 0, "cannot decode boolean into Config"},
        {"{}", "", 0, ""},
        // Duplicates, other keys, case-folded keys.
        {R"({"htpasswdPath":"a","htpasswdPath":"b"})", "b", 0, ""},
        {R"({"port":1,"htpasswdPath":"p","port":2})", "p", 2, ""},
        {R"({"other":[1,{"x":null}],"htpasswdPath":"p","port":8080,"extra":"y"})", "p", 8080, ""},
        {R"({"HTPASSWDPATH":"a","PORT":9})", "a", 9, ""},
        {R"({"HtpasswdPath":"a","Port":9})", "a", 9, ""},
        {"{\"htpa\xC5\xBF\xC5\xBFwdpath\":\"a\"}", "a", 0, ""},  // U+017F LONG S
        {R"({"htpasswdPath":"exact","HTPASSWDPATH":"folded"})", "folded", 0, ""},
        {R"({"htpasswd_path":"a","htpasswdPaths":"b"})", "", 0, ""},
        // Null leaves a field as it was.
        {R"({"htpasswdPath":null,"port":null})", "", 0, ""},
        {R"({"htpasswdPath":"a","htpasswdPath":null,"port":5,"port":null})", "a", 5, ""},
        // The path is taken as it is, after invalid bytes become U+FFFD.
        {R"({"htpasswdPath":"C:\\data\\users.htpasswd"})", "C:\\data\\users.htpasswd", 0, ""},
        {R"({"htpasswdPath":" ./x/../y "})", " ./x/../y ", 0, ""},
        {"{\"htpasswdPath\":\"a\xFF\"}", "a\xEF\xBF\xBD", 0, ""},
        {R"({"htpasswdPath":1})", "", 0, R"(cannot decode number into the string field "htpasswdPath")"},
        {R"({"htpasswdPath":["a"]})", "", 0, R"(cannot decode array into the string field "htpasswdPath")"},
        {R"({"htpasswdPath":false,"htpasswdPath":"a"})", "", 0,
         R"(cannot decode boolean into the string field "htpasswdPath")"},
        // Ports: any int64 literal without fraction or exponent.
        {R"({"port":0})", "", 0, ""},
        {R"({"port":-0})", "", 0, ""},
        {R"({"port":-1})", "", -1, ""},
        {R"({"port":70000})", "", 70000, ""},
        {R"({"port":-9223372036854775808})", "", INT64_MIN, ""},
        {R"({"port":9223372036854775807})", "", INT64_MAX, ""},
        {R"({"port":9223372036854775808})", "", 0,
         R"(cannot decode number 9223372036854775808 into the integer field "port")"},
        {R"({"port":8080.5})", "", 0, R"(cannot decode number 8080.5 into the integer field "port")"},
        {R"({"port":8080.0})", "", 0, R"(cannot decode number 8080.0 into the integer field "port")"},
        {R"({"port":1e3})", "", 0, R"(cannot decode number 1e3 into the integer field "port")"},
        {R"({"port":"8080"})", "", 0, R"(cannot decode string into the integer field "port")"},
        {R"({"port":true})", "", 0, R"(cannot decode boolean into the integer field "port")"},
        {R"({"port":{}})", "", 0, R"(cannot decode object into the integer field "port")"},
        {R"({"port":08080})", "", 0, "invalid character '8' after object key:value pair"},
        {R"({"port":+8080})", "", 0, "invalid character '+' looking for beginning of value"},
    };
    for (const DecodeCase& c : cases) {
        // PrintToString quotes the text and escapes control and invalid bytes, which keeps rows
        // made of white space or stray bytes readable in a failure message.
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const Result<Config> decoded = decodeConfig(c.text);
        // An empty error is the only sign that a row expects success, so a row meant to fail must
        // carry its message.
        if (c.error.empty()) {
            // ASSERT rather than EXPECT, because the lines below read the decoded record, which a
            // failed result does not have.
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            EXPECT_EQ(decoded->HtpasswdPath, c.path);
            EXPECT_EQ(decoded->Port, c.port);
        } else {
            // The streamed operands are evaluated only when the assertion fails, which is when
            // decoded does hold a record to print.
            ASSERT_FALSE(decoded.ok()) << "decoded " << decoded->HtpasswdPath << " " << decoded->Port;
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

// A later array replaces the earlier one instead of adding to it: ["a"] and then ["b","c"] leaves
// b and c, while a later null leaves ["a"] in place. Null is accepted only for the whole field; as
// an element it is an error. Messages differ in the same way: a wrong type for the field names the
// field, a wrong type inside the array names "an element of" it.
TEST(DecodeConfig, AllowedHostsIsAnOptionalArrayOfStrings) {
    const struct {
        std::string text;
        std::vector<std::string> hosts;
        std::string error;  // non-empty: decoding fails with this text
    } cases[] = {
        {R"({"htpasswdPath":"a"})", {}, ""},
        {R"({"allowedHosts":null})", {}, ""},
        {R"({"allowedHosts":[]})", {}, ""},
        {R"({"allowedHosts":["admin.example.org",".corp.example"]})", {"admin.example.org", ".corp.example"}, ""},
        {R"({"ALLOWEDHOSTS":["a"]})", {"a"}, ""},
        {R"({"allowedhosts":["a"],"allowedHosts":["b","c"]})", {"b", "c"}, ""},
        {R"({"allowedHosts":["a"],"allowedHosts":null})", {"a"}, ""},
        {R"({"allowedHosts":["a\u0000b"]})", {std::string("a\0b", 3)}, ""},
        {R"({"allowedHosts":"admin.example.org"})", {},
         R"(cannot decode string into the string array field "allowedHosts")"},
        {R"({"allowedHosts":{"a":1}})", {}, R"(cannot decode object into the string array field "allowedHosts")"},
        {R"({"allowedHosts":true})", {}, R"(cannot decode boolean into the string array field "allowedHosts")"},
        {R"({"allowedHosts":["a",1]})", {},
         R"(cannot decode number into an element of the string array field "allowedHosts")"},
        {R"({"allowedHosts":["a",null]})", {},
         R"(cannot decode null into an element of the string array field "allowedHosts")"},
        {R"({"allowedHosts":[["a"]]})", {},
         R"(cannot decode array into an element of the string array field "allowedHosts")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<Config> decoded = decodeConfig(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            // Vector equality covers the number and the order of the entries as well as their
            // text.
            EXPECT_EQ(decoded->AllowedHosts, c.hosts);
        } else {
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

// Goes through the same shapes as the hosts table, which pins the key folding, the replacement of
// an earlier array and the two kinds of message to this field too. A number in place of the array
// and a number inside it are separate rows because their messages differ.
TEST(DecodeConfig, AllowedClientsIsAnOptionalArrayOfStrings) {
    // Decoding takes the entries as written; loadConfig judges them.
    const struct {
        std::string text;
        // A missing field, null and [] all expect an empty list, so the decoded record does not
        // say which of them was written.
        std::vector<std::string> clients;
        std::string error;  // non-empty: decoding fails with this text
    } cases[] = {
        {R"({"htpasswdPath":"a"})", {}, ""},
        {R"({"allowedClients":null})", {}, ""},
        {R"({"allowedClients":[]})", {}, ""},
        {R"({"allowedClients":["192.0.2.0/24","2001:db8::7"]})", {"192.0.2.0/24", "2001:db8::7"}, ""},
        {R"({"AllowedClients":["not checked here"]})", {"not checked here"}, ""},
        {R"({"allowedclients":["a"],"allowedClients":["b"]})", {"b"}, ""},
        {R"({"allowedClients":"192.0.2.0/24"})", {},
         R"(cannot decode string into the string array field "allowedClients")"},
        {R"({"allowedClients":{"a":1}})", {}, R"(cannot decode object into the string array field "allowedClients")"},
        {R"({"allowedClients":true})", {}, R"(cannot decode boolean into the string array field "allowedClients")"},
        {R"({"allowedClients":3232235520})", {}, R"(cannot decode number into the string array field "allowedClients")"},
        {R"({"allowedClients":["10.0.0.1",1]})", {},
         R"(cannot decode number into an element of the string array field "allowedClients")"},
        {R"({"allowedClients":[null]})", {},
         R"(cannot decode null into an element of the string array field "allowedClients")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A success here says nothing about whether an entry is an address; only its JSON type has
        // been checked.
        const Result<Config> decoded = decodeConfig(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            EXPECT_EQ(decoded->AllowedClients, c.clients);
        } else {
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

// These fields keep "not set" apart from an empty or zero value: {"passwordHash":"","hashCost":0}
// must give "" and 0, whereas null or a missing key gives no value. Each field is independent, so
// a hash without a cost decodes too. Null after a value keeps the value, as "bcrypt" followed by
// null shows.
TEST(DecodeConfig, PasswordHashAndHashCostAreOptional) {
    // Decoding takes the values as written; checkHashChoice judges them.
    const struct {
        std::string text;
        std::optional<std::string> hash;
        // Signed and 64 bits wide, so that a cost such as -3 survives decoding and can be turned
        // down later with its own value.
        std::optional<std::int64_t> cost;
        std::string error;  // non-empty: decoding fails with this text
    } cases[] = {
        {R"({"htpasswdPath":"a"})", std::nullopt, std::nullopt, ""},
        {R"({"passwordHash":null,"hashCost":null})", std::nullopt, std::nullopt, ""},
        {R"({"passwordHash":"bcrypt","hashCost":10})", "bcrypt", 10, ""},
        {R"({"PasswordHash":"sha512","HASHCOST":5000})", "sha512", 5000, ""},
        {R"({"passwordhash":"md5","passwordHash":"sha256"})", "sha256", std::nullopt, ""},
        {R"({"passwordHash":"bcrypt","passwordHash":null})", "bcrypt", std::nullopt, ""},
        {R"({"passwordHash":"BCRYPT","hashCost":-3})", "BCRYPT", -3, ""},
        {R"({"passwordHash":"","hashCost":0})", "", 0, ""},
        {R"({"passwordHash":5})", std::nullopt, std::nullopt,
         R"(cannot decode number into the string field "passwordHash")"},
        {R"({"passwordHash":["bcrypt"]})", std::nullopt, std::nullopt,
         R"(cannot decode array into the string field "passwordHash")"},
        {R"({"hashCost":"10"})", std::nullopt, std::nullopt,
         R"(cannot decode string into the integer field "hashCost")"},
        {R"({"hashCost":10.5})", std::nullopt, std::nullopt,
         R"(cannot decode number 10.5 into the integer field "hashCost")"},
        {R"({"hashCost":true})", std::nullopt, std::nullopt,
         R"(cannot decode boolean into the integer field "hashCost")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<Config> decoded = decodeConfig(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            // Comparing optionals checks presence and value together: an expected nullopt fails
            // against an empty string, and an expected 0 fails against nullopt.
            EXPECT_EQ(decoded->PasswordHash, c.hash);
            EXPECT_EQ(decoded->HashCost, c.cost);
        } else {
            ASSERT_FALSE(decoded.ok());
            // Messages are compared whole, including the field name and, for hashCost 10.5, the
            // number as it was written.
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace quorvane::config
