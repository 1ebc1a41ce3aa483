// Request-target parsing, percent-decoding, path cleaning and the escape
// used for redirect locations.
#include <gtest/gtest.h>

#include "http/target.hpp"

namespace quorvane::http {
namespace {

// Rows that expect a refusal give only the first two members; the rest stay empty and are never
// compared.
struct TargetCase {
    std::string target;
    bool ok;
    std::string rawPath, path, rawQuery, authority;
};

// The raw path keeps its escapes while the path is decoded, so "/api%2Fusers" and "/api/users"
// differ only in rawPath. An absolute target without a path yields an empty path rather than "/",
// and a user part before "@" is dropped from the authority.
TEST(ParseTarget, OriginAndAbsoluteForms) {
    const TargetCase cases[] = {
        {"/", true, "/", "/", "", ""},
        {"/api/users", true, "/api/users", "/api/users", "", ""},
        {"/a%20b?x=%zz&y", true, "/a%20b", "/a b", "x=%zz&y", ""},  // the query is never decoded
        {"/api%2Fusers", true, "/api%2Fusers", "/api/users", "", ""},
        {"/a+b", true, "/a+b", "/a+b", "", ""},                     // "+" is not a space in a path
        {"/%ED%95%9C", true, "/%ED%95%9C", "/\xED\x95\x9C", "", ""},
        {"/p?", true, "/p", "/p", "", ""},
        {"/p?a?b", true, "/p", "/p", "a?b", ""},
        {"http://example.com/p?q=1", true, "/p", "/p", "q=1", "example.com"},
        {"HTTP://example.com:8000/a%41", true, "/a%41", "/aA", "", "example.com:8000"},
        {"http://user@[::1]:80/", true, "/", "/", "", "[::1]:80"},
        {"http://example.com", true, "", "", "", "example.com"},
        {"/%", false}, {"/%4", false}, {"/%zz", false}, {"/a%2", false}, {"/%g0", false},
        {"", false},
        {"a/b", false},              // neither form
        {"mailto:someone", false},   // a scheme without an authority
        {"http://exa mple/", false}, // a space
        {"/a\x01", false},           // a control byte
        {"/a\x7f", false},
        {"http://bad<host>/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto parsed = parseTarget(c.target);
        // This has to be fatal: the checks below dereference the result, which is undefined when
        // parsing returned nothing.
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(parsed->rawPath, c.rawPath);
        EXPECT_EQ(parsed->path, c.path);
        EXPECT_EQ(parsed->rawQuery, c.rawQuery);
        EXPECT_EQ(parsed->authority, c.authority);
    }
}

// An escape needs two hex digits of either case, and one bad escape fails the whole input. In
// "%%41" the first percent sign is followed by "%4", so it is refused rather than read as a
// literal percent and an "A". The zero byte is built with a count because a plain literal would
// end at it.
TEST(PercentDecode, ValidAndInvalidEscapes) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"%41%62", "Ab"},
        {"%2f%2F", "//"},
        {"%00", std::string(1, '\0')},
        {"%ff", "\xff"},
        {"100%", std::nullopt},
        {"%a", std::nullopt},
        {"%%41", std::nullopt},
        {"%4G", std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(percentDecode(in), out);
    }
}

// A trailing slash survives, but a final dot segment leaves none behind: "/api/users/.." gives
// "/api" while "/api/users/../" gives "/api/". Going above the root stays at the root, and a
// relative path gains a leading slash.
TEST(CleanPath, CanonicalForms) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "/"},
        {"/", "/"},
        {"//", "/"},
        {"/api/users", "/api/users"},
        {"/api//users", "/api/users"},
        {"/api/users/", "/api/users/"},
        {"/api/users//", "/api/users/"},
        {"/./api/users", "/api/users"},
        {"/api/./users", "/api/users"},
        {"/api/users/.", "/api/users"},
        {"/api/users/..", "/api"},
        {"/api/users/../", "/api/"},
        {"/a/b/../../..", "/"},
        {"/../../x", "/x"},
        {"/..", "/"},
        {"/.", "/"},
        {"a/b", "/a/b"},
        {"/a/../b/./c/", "/b/c/"},
        {"/...", "/..."},         // three dots is an ordinary name
        {"/.hidden/x", "/.hidden/x"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(cleanPath(in), out);
    }
}

// Works byte by byte with upper-case hex, so a three-byte UTF-8 character becomes three escapes. A
// percent sign is itself escaped, which means the input must be a decoded path; an already escaped
// one would be escaped twice.
TEST(EscapePath, KeepsPathCharactersEscapesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"/api/users", "/api/users"},
        {"/a b", "/a%20b"},
        {"/a?b#c", "/a%3Fb%23c"},
        {"/100%", "/100%25"},
        {"/-_.~$&+,/:;=@", "/-_.~$&+,/:;=@"},
        {"/!*'()", "/%21%2A%27%28%29"},
        {"/\"<>", "/%22%3C%3E"},
        {"/\xED\x95\x9C", "/%ED%95%9C"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(escapePath(in), out);
    }
}

// Empty text counts as valid, in line with an empty Host header being accepted. Bytes outside
// ASCII are refused, and so is "@", so a user part has to be removed before this check.
TEST(ValidHostText, HostBytes) {
    for (const char* good : {"", "example.com", "example.com:8000", "[::1]:80", "[fe80::1%25eth0]", "a_b-c~d"})
        EXPECT_TRUE(validHostText(good)) << good;
    for (const char* bad : {"a b", "a/b", "a\"b", "a<b", "caf\xc3\xa9", "a\tb", "a@b"})
        EXPECT_FALSE(validHostText(bad)) << bad;
}

}  // namespace
}  // namespace quorvane::http
