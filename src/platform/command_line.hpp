// How an argument vector becomes the one command line a Windows program
// receives, for programs that split it by the C runtime's rules and for
// batch files, which cmd.exe reads. Pure text work, safe for concurrent use;
// shared so that both builds can test it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

// Each argument in double quotes, every `"` escaped as `\"`, backslashes
// doubled where they precede a quote (an escaped one or the closing one),
// arguments separated by one space. The C runtime's split (and
// CommandLineToArgvW) gives back every argument unchanged, empty ones,
// spaces, quotes, tabs and trailing backslashes included.
std::string runtimeCommandLine(const std::vector<std::string>& argv);

// True for a program that Windows runs through cmd.exe: a name ending in
// ".bat" or ".cmd", in any letter case.
bool isBatchFile(std::string_view path);

// The text after cmd.exe's "/c" that runs the batch file `path` with
// `arguments` (argv[0] excluded) so that each reaches it unchanged as %~1,
// %~2, ...: the path and each argument in double quotes, inside which cmd.exe
// takes "&", "|", "<", ">", "^", "(" and ")" literally. Absent when an
// argument holds a character cmd.exe cannot be given unchanged by any
// quoting: "%" (expanded even inside quotes), `"` (ends the quoting), a line
// break (ends the command), or NUL.
std::optional<std::string> batchCommandLine(std::string_view path, const std::vector<std::string>& arguments);

}  // namespace quorvane::platform
