#include "platform/help_spellings.hpp"

namespace quorvane::platform {

std::span<const std::string_view> helpSpellings() {
    // "/?" is a path to a POSIX shell; an argument the program ignores.
    static constexpr std::string_view spellings[] = {"--help", "-h"};
    return spellings;
}

}  // namespace quorvane::platform
