// The username pattern "^[a-zA-Z0-9_-]+$": one or more ASCII letters,
// digits, underscores or hyphens, matched against the whole text.
#pragma once

#include <memory>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quorvane::config {

inline constexpr std::string_view usernamePatternText = "^[a-zA-Z0-9_-]+$";

// Compiles the pattern; the pattern is fixed and always compiles.
std::shared_ptr<const re2::RE2> compileUsernamePattern();

// True when name matches `pattern` (the compiled username pattern) as a
// whole. Safe from any thread.
bool matchesUsernamePattern(const re2::RE2& pattern, std::string_view name);

}  // namespace quorvane::config
