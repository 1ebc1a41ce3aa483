#include "config/username_pattern.hpp"

#include <re2/re2.h>

#include "config/server_settings.hpp"

namespace quorvane::config {

std::shared_ptr<const re2::RE2> compileUsernamePattern() {
    return std::make_shared<const re2::RE2>(re2::StringPiece(usernamePatternText.data(), usernamePatternText.size()));
}

bool matchesUsernamePattern(std::string_view name) {
    const re2::StringPiece text(name.data(), name.size());
    if (const auto& installed = serverSettings().UsernamePattern) {
        return re2::RE2::FullMatch(text, *installed);
    }
    // Handlers also run without loadConfig(), in their unit tests; they get
    // the same pattern, compiled once here.
    static const std::shared_ptr<const re2::RE2> fallback = compileUsernamePattern();
    return re2::RE2::FullMatch(text, *fallback);
}

}  // namespace quorvane::config
