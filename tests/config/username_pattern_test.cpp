/*
 * Checks which user names are accepted by running a table of them through matchesUsernamePattern
 * with the compiled RE2 pattern.
 */
#include "config/username_pattern.hpp"

#include <re2/re2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::config {
namespace {

// Names with a NUL inside are built with an explicit length. A bare literal would end at the NUL
// and leave "a", which is accepted.
const std::vector<std::pair<std::string, bool>> usernameCases = {
    {"-", true},
    {"_", true},
    {"aB9_-", true},
    {"a", true},
    {"Z", true},
    {"0123456789", true},
    {std::string(1000, 'x'), true},
    {"", false},
    {"a b", false},
    {" a", false},
    {"\xC3\xA9", false},           // é
    {"caf\xC3\xA9", false},
    {"\xE2\x84\xAA", false},       // KELVIN SIGN: no case-insensitive matching
    {"\xEF\xBD\x81", false},       // FULLWIDTH a
    {"\xD9\xA3", false},           // ARABIC-INDIC DIGIT THREE
    {"a.b", false},
    {"a/b", false},
    {"a:b", false},
    {"a\n", false},
    {"\na", false},
    {"a\r\n", false},
    {"a\t", false},
    {std::string("a\0b", 3), false},
    {std::string("a\0", 2), false},
    {"a\xFF", false},
    {"a+b", false},
    {"a$", false},
    {"^a", false},
};

TEST(UsernamePattern, CompiledPatternMatchesTheWholeTextOnly) {
    const auto pattern = compileUsernamePattern();
    // Asserted, because the pattern is dereferenced from here on.
    ASSERT_NE(pattern, nullptr);
    ASSERT_TRUE(pattern->ok()) << pattern->error();
    EXPECT_EQ(pattern->pattern(), "^[a-zA-Z0-9_-]+$");
    // "a\n" matters here: in some regex dialects $ also matches before a final line feed.
    for (const auto& [name, accepted] : usernameCases) {
        EXPECT_EQ(matchesUsernamePattern(*pattern, name), accepted) << ::testing::PrintToString(name);
    }
}

}  // namespace
}  // namespace quorvane::config
