// The real binary asked for its usage or version from a folder without
// config.json: it prints on standard output, writes nothing on standard
// error, exits 0 and never gets as far as config.json or a port. Any other
// argument leaves start-up as it is.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "config/command_line_options.hpp"
#include "support/service.hpp"

namespace quorvane::config {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::judgingWindowsBuild;
using quorvane::testing::Service;
using quorvane::testing::ServiceOptions;
using quorvane::testing::TempDir;

constexpr auto exitWait = 20s;

enum class Shows { usage, version };

struct OptionCase {
    const char* label;
    std::vector<std::string> arguments;
    Shows shows;
    bool windowsOnly = false;
    friend void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.label; }
};

class PrintingOption : public ::testing::TestWithParam<OptionCase> {};

// The usage as the binary under test prints it. The Windows build's help
// spellings include "/?", so its first line differs from this build's.
void expectUsage(const std::string& text) {
    EXPECT_TRUE(text.starts_with("Usage: quorvane [--help | -h | ")) << text;
    for (const char* part : {"htpasswd", "config.json", "working directory", "htpasswdPath", "port", "allowedHosts",
                             "allowedClients", "standard error", "--version", "man 8 quorvane", "README"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    if (judgingWindowsBuild()) {
        EXPECT_TRUE(text.starts_with("Usage: quorvane [--help | -h | /? | --version]\n")) << text;
    } else {
        EXPECT_EQ(text, usageText());
    }
}

TEST_P(PrintingOption, PrintsOnStandardOutputAndExitsWithoutConfigJson) {
    const OptionCase& c = GetParam();
    if (c.windowsOnly) QUORVANE_SKIP_UNLESS_WINDOWS();
    const TempDir dir;
    const auto service = Service::start(dir, ServiceOptions{.writeConfig = false, .arguments = c.arguments});
    ASSERT_EQ(service->waitForExit(exitWait), 0) << service->stderrText();
    EXPECT_EQ(service->stderrText(), "");
    const std::string out = service->stdoutText();
    if (c.shows == Shows::usage) {
        expectUsage(out);
    } else {
        // The project's version, and the commit when built from a checkout.
        const std::string project = std::regex_replace(QUORVANE_PROJECT_VERSION, std::regex(R"(\.)"), R"(\.)");
        EXPECT_TRUE(std::regex_match(out, std::regex("quorvane " + project + R"(( \(git [0-9a-f]{7,}\))?\n)"))) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, PrintingOption,
    ::testing::Values(OptionCase{"help", {"--help"}, Shows::usage}, OptionCase{"short_help", {"-h"}, Shows::usage},
                      OptionCase{"windows_help", {"/?"}, Shows::usage, true},
                      OptionCase{"version", {"--version"}, Shows::version},
                      OptionCase{"version_after_other_arguments", {"--port", "9000", "--version"}, Shows::version},
                      OptionCase{"first_option_decides", {"--help", "--version"}, Shows::usage}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HelpAndVersion, HelpLeavesAConfigJsonUnread) {
    // Read, this file would end the process with a parse error and status 1.
    const TempDir dir;
    dir.write("config.json", "not json");
    const auto service = Service::start(dir, ServiceOptions{.writeConfig = false, .arguments = {"--help"}});
    EXPECT_EQ(service->waitForExit(exitWait), 0);
    EXPECT_EQ(service->stderrText(), "");
    EXPECT_TRUE(service->stdoutText().starts_with("Usage: quorvane ")) << service->stdoutText();
}

struct IgnoredCase {
    const char* label;
    std::vector<std::string> arguments;
    bool windowsPrintsUsage = false;
    friend void PrintTo(const IgnoredCase& c, std::ostream* out) { *out << c.label; }
};

class IgnoredArguments : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredArguments, StartTheServiceAsWithoutThem) {
    const IgnoredCase& c = GetParam();
    if (c.windowsPrintsUsage) QUORVANE_SKIP_ON_WINDOWS("\"/?\" asks for the usage there");
    const TempDir dir;
    const auto service = Service::start(dir, ServiceOptions{.arguments = c.arguments});
    ASSERT_TRUE(service->running()) << service->stderrText();
    EXPECT_TRUE(service->waitForStderr("HTPASSWD_PATH: users.htpasswd", 20s)) << service->stderrText();
    EXPECT_EQ(service->stdoutText(), "");
    EXPECT_EQ(quorvane::testing::request(service->port(), "GET", "/api/users").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Options, IgnoredArguments,
    ::testing::Values(IgnoredCase{"unknown_option", {"--verbose"}}, IgnoredCase{"capital_help", {"--HELP"}},
                      IgnoredCase{"help_with_a_value", {"--help=yes"}}, IgnoredCase{"single_dash_version", {"-version"}},
                      IgnoredCase{"word_help", {"help"}}, IgnoredCase{"empty_argument", {""}},
                      IgnoredCase{"slash_question_mark", {"/?"}, true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvane::config
