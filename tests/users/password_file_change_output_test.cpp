#include "users/password_file_change_output.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::users {
namespace {

struct TrimCase {
    std::string output;
    std::string expected;
    // Failure messages name the case by its input, not by its bytes.
    friend void PrintTo(const TrimCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.output); }
};

class TrimmedOutput : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimmedOutput, RemovesWhiteSpaceFromBothEndsOnly) {
    EXPECT_EQ(trimmedOutput(GetParam().output), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimmedOutput,
    ::testing::Values(
        TrimCase{"", ""},
        TrimCase{" \t\n\v\f\r", ""},
        TrimCase{"htpasswd: cannot modify file\n", "htpasswd: cannot modify file"},
        TrimCase{"\r\n  two words \r\n", "two words"},
        TrimCase{"a\n\nb", "a\n\nb"},
        // NEL and no-break space, in their two-byte forms.
        TrimCase{"\xC2\x85x\xC2\xA0", "x"},
        // Ogham space mark, en quad, hair space, line and paragraph
        // separators, narrow no-break, medium mathematical, ideographic.
        TrimCase{"\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A\xE2\x80\xA8", "x"},
        TrimCase{"\xE2\x80\xA9\xE2\x80\xAFx\xE2\x81\x9F\xE3\x80\x80", "x"},
        TrimCase{"\xE2\x80\x85 x \xE2\x80\x87", "x"},
        // Zero width space, U+180E and the information separators are not white space.
        TrimCase{"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        TrimCase{"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
        TrimCase{"\x1Cx\x1F", "\x1Cx\x1F"},
        // Trimming stops at an invalid byte and keeps it as it is.
        TrimCase{" \xFF \n", "\xFF"},
        TrimCase{"\x85 x", "\x85 x"},
        TrimCase{"x \xC2", "x \xC2"},
        // A continuation byte of a space's form, without its lead, is not a space.
        TrimCase{"x\x80\x80", "x\x80\x80"},
        TrimCase{"사용자 \xE3\x80\x80", "사용자"}));

}  // namespace
}  // namespace quorvane::users
