// The command lines a Windows program and a batch file receive: each
// argument must come back unchanged from the C runtime's split, and a batch
// file's arguments must never reach cmd.exe in a form it would read as more
// than one quoted word.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace quorvane::platform {
namespace {

// The C runtime's split (the rules of CommandLineToArgvW for arguments after
// the first), written out so the quoting can be checked on every platform.
std::vector<std::string> runtimeSplit(const std::string& line) {
    std::vector<std::string> argv;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument.push_back('"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument.push_back('"');
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) argument.push_back(line[i++]);
            }
        }
        argv.push_back(std::move(argument));
    }
    return argv;
}

TEST(CommandLine, EveryArgumentComesBackUnchanged) {
    const std::vector<std::string> argv = {
        "htpasswd", "-i", "C:\\Program Files\\users file.htpasswd", "", " ", "a\"b", "\"", "\\\"", "trailing\\",
        "trailing\\\\", "C:\\dir\\", "\\\\server\\share\\", "tab\there", "a\\\\\"b", "\"\"", "사용자 파일", "& calc &",
        "%PATH%", "^|<>()"};
    const std::string line = runtimeCommandLine(argv);
    EXPECT_EQ(runtimeSplit(line), argv) << line;
}

TEST(CommandLine, QuotingByExample) {
    const struct {
        std::string argument;
        std::string quoted;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"with space", "\"with space\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\b\""},             // a backslash before no quote stays single
        {"a\\\"b", "\"a\\\\\\\"b\""},     // before a quote: doubled, plus the quote's escape
        {"dir\\", "\"dir\\\\\""},         // before the closing quote: doubled
    };
    for (const auto& c : cases) EXPECT_EQ(runtimeCommandLine({c.argument}), c.quoted) << c.argument;
}

TEST(CommandLine, BatchFilesAreKnownByTheirExtension) {
    const struct {
        const char* path;
        bool batch;
    } cases[] = {
        {"C:\\tools\\htpasswd.bat", true}, {"C:\\tools\\htpasswd.CMD", true}, {"htpasswd.Bat", true},
        {"C:\\tools\\htpasswd.exe", false}, {"C:\\tools\\htpasswd.com", false}, {"C:\\bat", false},
        {".bat", true},                    {"bat", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isBatchFile(c.path), c.batch) << c.path;
}

TEST(CommandLine, BatchArgumentsAreQuotedOrRefused) {
    const std::string path = "C:\\tools\\htpasswd.bat";
    const struct {
        std::string argument;
        std::optional<std::string> line;
    } cases[] = {
        {"users file.htpasswd", "\"\"C:\\tools\\htpasswd.bat\" \"-D\" \"users file.htpasswd\"\""},
        // Inside quotes cmd.exe takes these literally: no second command.
        {"a & calc", "\"\"C:\\tools\\htpasswd.bat\" \"-D\" \"a & calc\"\""},
        {"^|<>()", "\"\"C:\\tools\\htpasswd.bat\" \"-D\" \"^|<>()\"\""},
        {"trailing\\", "\"\"C:\\tools\\htpasswd.bat\" \"-D\" \"trailing\\\"\""},
        {"", "\"\"C:\\tools\\htpasswd.bat\" \"-D\" \"\"\""},
        // No quoting keeps these from cmd.exe.
        {"\" & calc & \"", std::nullopt},
        {"%PATH%", std::nullopt},
        {"50%", std::nullopt},
        {"line\nbreak", std::nullopt},
        {"line\rbreak", std::nullopt},
        {std::string("nul\0byte", 8), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(batchCommandLine(path, {"-D", c.argument}), c.line) << c.argument;
    EXPECT_EQ(batchCommandLine("C:\\100%\\htpasswd.bat", {"-D"}), std::nullopt);
}

}  // namespace
}  // namespace quorvane::platform
