/*
 * Builds a shared, immutable RE2 from the fixed text and runs whole-name matches against it,
 * passing views as pointer plus length.
 */
#include "config/username_pattern.hpp"

#include <re2/re2.h>

namespace quorvane::config {

std::shared_ptr<const re2::RE2> compileUsernamePattern() {
    return std::make_shared<const re2::RE2>(re2::StringPiece(usernamePatternText.data(), usernamePatternText.size()));
}

bool matchesUsernamePattern(const re2::RE2& pattern, std::string_view name) {
    return re2::RE2::FullMatch(re2::StringPiece(name.data(), name.size()), pattern);
}

}  // namespace quorvane::config
