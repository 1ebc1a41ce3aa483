// UTF-8 inside the service, UTF-16 at every Windows call: the conversions
// between the two. Only the Windows platform files use this. Safe for
// concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::platform {

// Bytes that are no valid UTF-8 become U+FFFD.
std::wstring toUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view text);

}  // namespace quorvane::platform
