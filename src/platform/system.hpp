// What the service asks of the system itself: error texts, the processors
// and open files it may use, the allocator's settings, random bytes, the
// standard streams, how people ask for usage, and the local time. Each part
// below says how it may be used concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::platform {

// --- Error texts.
// Operating-system error texts in the one form the service's messages quote
// them: the system's own wording, first letter in lower case unless the first
// word is an abbreviation ("no such file or directory", "RPC version
// wrong"), without a trailing period or line break. Safe for concurrent use.

// The system's text for `code`: an errno value on POSIX systems, a Win32 or
// Winsock error code on Windows.
std::string errorText(int code);

// The code of the calling thread's last failed system call (errno, or
// GetLastError on Windows).
int lastError();

// The form rule alone, applied to a text the system gave.
std::string asErrorText(std::string systemText);

// --- Processors.
// How much parallel hardware this process may use. Safe to call from any
// thread; the answer reflects the moment of the call.

// The number of processors this process is allowed to run on: its CPU
// affinity (so `taskset` or a container's CPU set counts), not the machine's
// total. At least 1.
unsigned usableProcessors();

// --- The open-files limit.
// The process's allowance of open files (sockets included). Called once by
// main at start-up, before any connection is accepted.

// Raises the soft limit on open files to the hard limit, so that thousands
// of connections work where the default soft limit is low (often 1,024).
// Returns false when the limit could not be raised; the service then runs
// with the limit it has. Where the platform has no such limit, does nothing.
bool raiseOpenFilesLimit();

// How many files (sockets included) the process may have open at once now;
// nullopt where the platform sets no such limit.
std::optional<std::uint64_t> openFilesLimit();

// --- The allocator.
// Allocator settings the service needs on this platform.

// Large blocks (request heads near the 1 MiB limit, big bodies, long
// listings) get mappings of their own and go back to the system when freed,
// so a burst of them leaves no lasting growth in the allocator's per-thread
// pools.
// Called once by main before any other thread exists.
void returnLargeBlocksToTheSystem();

// --- Random bytes.
// Random bytes from the system's secure source. Safe for concurrent use.

// Fills `bytes` whole; false when the source failed (then `bytes` holds
// nothing to rely on).
bool fillRandom(std::span<unsigned char> bytes);

// --- The standard streams.
// The process's standard error as the log writes it, and its standard output
// for the few texts the program prints there (its usage and version). Safe
// for concurrent use; the caller orders whole lines.

// Writes `text` (UTF-8) whole, in one system write where the system allows,
// so that lines from several writers never interleave. A failure drops the
// text: there is nowhere to report it.
void writeStandardError(std::string_view text);

// Writes `text` (UTF-8) whole to standard output; false when it could not
// all be written (a closed pipe, a full disk).
bool writeStandardOutput(std::string_view text);

// --- Help spellings.
// How people on this system ask a command-line program for its usage:
// "--help" and "-h" everywhere, and on Windows also "/?", the convention of
// its own commands. Constant data, safe from any thread.

// The spellings, the most common first.
std::span<const std::string_view> helpSpellings();

// --- Local time.
// The local calendar time of a moment, by the system's time-zone rules.
// Safe for concurrent use.

std::tm localTime(std::time_t seconds);

}  // namespace quorvane::platform
