// The one form of operating-system error texts in messages.

#include <gtest/gtest.h>

#include <string>

#include "platform/system.hpp"

namespace quorvane::platform {
namespace {

TEST(ErrorText, SystemTextsTakeOneForm) {
    const struct {
        const char* system;
        const char* shown;
    } cases[] = {
        {"No such file or directory", "no such file or directory"},
        {"Exec format error", "exec format error"},
        {"already lower case", "already lower case"},
        {"RPC version wrong", "RPC version wrong"},  // an abbreviation keeps its capitals
        {"The system cannot find the file specified.\r\n", "the system cannot find the file specified"},
        {"Access is denied. \r\n", "access is denied"},
        {"X", "x"},
        {"", ""},
        {".\r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(asErrorText(c.system), c.shown) << c.system;
}

TEST(ErrorText, ComesFromTheSystem) {
    // Only the form is checked; the wording is the system's.
    const std::string text = errorText(2);
    ASSERT_FALSE(text.empty());
    EXPECT_FALSE(text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) << text;
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), '\n');
}

}  // namespace
}  // namespace quorvane::platform
