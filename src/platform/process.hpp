// Other programs: finding one on the search path, the command line a Windows
// program receives, and running one with its output captured. Each part
// below says how it may be used concurrently. The last two namespaces are
// the steps the platform's own files (process_posix.cpp, process_windows.cpp)
// and the shared ones (process.cpp) give each other; nothing outside
// src/platform uses them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/no_throw.hpp"
#include "common/result.hpp"
#include "platform/handle.hpp"

namespace quorvane::platform {

// --- Running a program.
// Running one external program with its standard output and standard error
// captured together. The calling coroutine suspends while the program runs;
// no thread blocks. Safe to call from several coroutines at once; each call
// runs its own program.

struct ProgramRun {
    std::string output;      // standard output and error, in the order written
    Status exit = success(); // success on exit status 0; else e.g. "exit status 3"
    // The status it exited with, 0 included; absent when it did not start or
    // ended otherwise (by a signal).
    std::optional<std::int64_t> exitCode;
};

// Starts the program at `path` with `argv` (argv[0] included), each argument
// passed unchanged and without a shell; it inherits the environment and the
// working directory, and no handle of the service's but its own standard
// ones (and `heldWhileRunning`, below). Writes `input` to its standard input
// while collecting everything it writes to standard output and standard
// error into one buffer in the order
// written, closes its input, and waits for it to end without a time limit or
// a size limit. A program that closes its input early is no failure; its
// exit status decides (SIGPIPE must be ignored, see ignoreBrokenPipe). Once started, the program is always drained and
// reaped, even when the calling coroutine is cancelled.
// Result: the output, and a failure unless it exited with status 0 ("exit
// status N", "signal: killed", ...). Not started, or refused because an
// argument cannot reach it unchanged: empty output and the reason (e.g.
// "fork/exec PATH: exec format error").
// `environment` holds "NAME=VALUE" entries set for the program alone, over
// the service's own (a temporary folder of its own, say).
// `heldWhileRunning` (noHandle: none) is a handle the program is given to
// hold for as long as it runs, so that what the handle holds (a lock on an
// open file) lasts until the program has ended, even when the service ends
// first. POSIX: it is the program's descriptor 3, the one besides its
// standard ones. Windows: not handed down (a LockFileEx lock is its
// process's alone).
boost::asio::awaitable<ProgramRun> runProgram(std::string path, std::vector<std::string> argv, std::string input,
                                              std::vector<std::string> environment = {},
                                              NativeHandle heldWhileRunning = noHandle);

// --- Finding a program on the search path.
// Finding an executable on the search path. The one rule the service adds to
// the platform's usual search: a program reached through the working
// directory or a relative entry of the search path is never run, because
// what it names depends on the working directory. Safe for concurrent use;
// reads only the file system and the environment.

// Looks for `name` through each entry of `searchPath`, in order, the
// platform's way:
// - POSIX: entries separated by ":", empty ones skipped; a hit is a regular
//   file, symbolic links followed, that this process may execute; absolute
//   entries begin with "/".
// - Windows: the working directory first unless the environment defines
//   NoDefaultCurrentDirectoryInExePath; then entries separated by ";", empty
//   ones skipped, surrounding quotes removed; the name is tried with each
//   extension of PATHEXT in order (".com;.exe;.bat;.cmd" when unset), never
//   bare; drive-letter ("C:\") and UNC ("\\server\") entries are absolute.
// The first hit through an absolute entry wins. After a hit through a
// relative entry the next hit decides: the very same file (same device and
// file number, not the same path text) through an absolute entry is used
// under that absolute path; the same file through another relative entry is
// passed over; anything else, or no further hit, refuses the search.
// Returns the path to run, or the failure text ("exec: "NAME": executable
// file not found in $PATH" (%PATH% on Windows), or "... (refused)").
Result<std::string> findProgram(std::string_view name, std::string_view searchPath);

// findProgram over the PATH of the environment as it is at the moment of the
// call (unset counts as empty).
Result<std::string> findProgramOnPath(std::string_view name);

// --- Windows command lines.
// How an argument vector becomes the one command line a Windows program
// receives, for programs that split it by the C runtime's rules and for
// batch files, which cmd.exe reads. Pure text work, safe for concurrent use;
// shared so that both builds can test it.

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

// --- The search path's entries and hits.
// The platform's part of findProgram: how the search path splits into
// entries and what counts as a hit in one of them. The decision between hits
// is shared (process.cpp). Safe for concurrent use.

namespace program_search {

struct Entry {
    std::string directory;
    bool absolute = false;
};

// Which file a path names: device (volume) and file number, so that two path
// texts for one file compare equal.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct Hit {
    std::string path;
    FileIdentity identity;
};

// The entries to look through, in order, the working directory included
// where the platform searches it.
std::vector<Entry> searchEntries(std::string_view searchPath);

// The program `name` in `entry`, if there is one this process may run.
std::optional<Hit> lookIn(const Entry& entry, std::string_view name);

// The search path of the environment now; empty when unset.
std::string environmentSearchPath();

// How the not-found text names the search path: "$PATH" or "%PATH%".
std::string_view searchPathName();

}  // namespace program_search

// --- A run's steps.
// The platform's part of runProgram and the steps both platforms share
// (process.cpp).

namespace process_steps {

// A started program: the service's ends of its pipes and what tells its end.
struct Child {
    std::int64_t pid = -1;  // its process id
    UniqueHandle process;   // Windows: its process handle; POSIX: a pidfd, empty where the kernel has none
    UniqueHandle input;     // the write end of its standard input
    UniqueHandle output;    // the read end of its standard output and error
};

// Starts the program with its standard output and error on one pipe, or
// says why it could not be started; a failure means no process exists.
// `environment`: "NAME=VALUE" entries over the service's own;
// `heldWhileRunning`: as runProgram's.
Result<Child> startChild(const std::string& path, const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {},
                         NativeHandle heldWhileRunning = noHandle);

// The service's environment `inherited` ("NAME=VALUE" entries) with the
// entries of `changes` in place of those of the same name (compared as
// `caseless` says: Windows' names are), changes appended.
std::vector<std::string> environmentWith(std::vector<std::string> inherited, const std::vector<std::string>& changes,
                                         bool caseless);

// Feeds `input` to the started child while collecting its output, then
// waits for its end: the rest of runProgram's contract.
boost::asio::awaitable<ProgramRun> seeThrough(Child child, std::string input);

// How a child ended, as the platform tells it.
struct Ending {
    std::optional<std::int64_t> code;       // the status it exited with, when it exited
    std::optional<std::string> failureText;  // the description of any end but exit status 0
};

// Records in `run` how the child ended.
inline void recordEnding(ProgramRun& run, Ending ending) {
    run.exitCode = ending.code;
    if (ending.failureText) {
        run.exit = failure(std::move(*ending.failureText));
    } else {
        run.exit = success();
    }
}

// Reads `pipe` until every writer has closed it, appending to `output`, then
// closes it.
template <class Stream>
boost::asio::awaitable<void> collectOutput(Stream& pipe, std::string& output) {
    std::array<char, 64 * 1024> chunk;  // what a Linux pipe holds by default: one read empties a full pipe
    while (true) {
        auto [error, count] = co_await pipe.async_read_some(boost::asio::buffer(chunk), kNoThrow);
        output.append(chunk.data(), count);
        if (error) break;
    }
    boost::system::error_code ignored;
    pipe.close(ignored);
}

}  // namespace process_steps

}  // namespace quorvane::platform
