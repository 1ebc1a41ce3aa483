// The program's two options, for the people who type them: its usage
// (--help, -h, and /? on Windows) and its version (--version), each printed
// on standard output without reading config.json or opening a port. Every
// other argument is ignored, as the program takes none. Pure functions apart
// from answerCommandLine; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::config {

enum class CommandLineRequest {
    serve,    // no option the program knows: start as usual
    usage,    // print the usage and exit
    version,  // print the version and exit
};

// What the arguments (without the program's name) ask for: the first one
// that is a help spelling (platform::helpSpellings) or "--version" decides,
// compared exactly; the others are ignored.
CommandLineRequest commandLineRequest(std::span<const std::string_view> arguments);

// The usage: what the program does, config.json and its keys, where the log
// goes, the options and where to read on. English, lines of at most 80
// columns, ending in a line feed.
std::string usageText();

// "quorvane VERSION" and a line feed.
std::string versionText(std::string_view version);

// For the entry point: when the command line asks for the usage or the
// version, prints it on standard output and returns the exit status (0, or 1
// when standard output cannot take it); nothing when the program is to
// serve. `version` is the program's version as versionText takes it.
std::optional<int> answerCommandLine(int argc, const char* const* argv, std::string_view version);

}  // namespace quorvane::config
