// Operating-system error texts in the one form the service's messages quote
// them: the system's own wording, first letter in lower case unless the first
// word is an abbreviation ("no such file or directory", "RPC version
// wrong"), without a trailing period or line break. Safe for concurrent use.
#pragma once

#include <string>

namespace quorvane::platform {

// The system's text for `code`: an errno value on POSIX systems, a Win32 or
// Winsock error code on Windows.
std::string errorText(int code);

// The code of the calling thread's last failed system call (errno, or
// GetLastError on Windows).
int lastError();

// The form rule alone, applied to a text the system gave.
std::string asErrorText(std::string systemText);

}  // namespace quorvane::platform
