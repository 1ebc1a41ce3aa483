/*
 * Checks how commandLineRequest picks a request from an argument list, and what usageText and
 * versionText produce. The request table runs as a parameterized suite; the help spellings come
 * from platform::helpSpellings instead, which holds the argument scan and the usage text to the
 * same list. The functions are called in process, with no service started.
 */
#include "config/command_line_options.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.hpp"

namespace quorvane::config {
namespace {

// The label doubles as the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct RequestCase {
    const char* label;
    std::vector<std::string_view> arguments;
    CommandLineRequest expected;
    friend void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.label; }
};

class CommandLineRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(CommandLineRequests, FirstKnownOptionDecides) {
    EXPECT_EQ(commandLineRequest(GetParam().arguments), GetParam().expected);
}

// Unknown arguments are passed over: in {"--port", "9000", "--version"} the first two match
// nothing and the third decides. When nothing matches, the request is serve.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineRequests,
    ::testing::Values(RequestCase{"none", {}, CommandLineRequest::serve},
                      RequestCase{"help", {"--help"}, CommandLineRequest::usage},
                      RequestCase{"short_help", {"-h"}, CommandLineRequest::usage},
                      RequestCase{"version", {"--version"}, CommandLineRequest::version},
                      RequestCase{"unknown_then_version", {"--port", "9000", "--version"}, CommandLineRequest::version},
                      RequestCase{"help_before_version", {"-h", "--version"}, CommandLineRequest::usage},
                      RequestCase{"version_before_help", {"--version", "--help"}, CommandLineRequest::version},
                      // Compared exactly: near misses are ordinary, ignored arguments.
                      RequestCase{"capitals", {"--HELP", "--Version"}, CommandLineRequest::serve},
                      RequestCase{"with_a_value", {"--help=yes", "--version=1"}, CommandLineRequest::serve},
                      RequestCase{"single_dash_words", {"-help", "-version", "-v", "-H"}, CommandLineRequest::serve},
                      RequestCase{"padded", {" --help", "--version "}, CommandLineRequest::serve},
                      RequestCase{"empty", {""}, CommandLineRequest::serve}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CommandLineOptions, EveryHelpSpellingOfThePlatformAsksForTheUsage) {
    for (const std::string_view spelling : platform::helpSpellings()) {
        // The leading "x" makes the scan step over an unknown argument before it meets the
        // spelling.
        const std::vector<std::string_view> arguments{"x", spelling};
        EXPECT_EQ(commandLineRequest(arguments), CommandLineRequest::usage) << spelling;
        EXPECT_NE(usageText().find(spelling), std::string::npos) << spelling;
    }
}

TEST(CommandLineOptions, UsageFitsATerminalAndEndsItsLastLine) {
    const std::string text = usageText();
    // Stops here on an empty text, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // getline has removed the '\n', so the limit of 80 applies to the bytes of the line
        // itself.
        EXPECT_LE(line.size(), 80u) << line;
        EXPECT_EQ(line.find_first_of("\t\r"), std::string::npos) << line;
    }
}

TEST(CommandLineOptions, VersionIsOneLine) {
    EXPECT_EQ(versionText("0.1.0 (git 1a2b3c4)"), "quorvane 0.1.0 (git 1a2b3c4)\n");
}

}  // namespace
}  // namespace quorvane::config
