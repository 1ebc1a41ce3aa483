/*
 * Holds the rules for when a change may run on a copy and how names and paths are spelled for it.
 * stagedCopyName and isStagedCopyName must agree on the dot, the mark, the digit count and the
 * lower-case digits. If they drift apart, copies left by a cut change are no longer found and
 * removed.
 */
#include "users/staging_plan.hpp"

#include <algorithm>

namespace quorvane::users {

namespace {

constexpr std::string_view stagedMark = ".staged-";
// Two digits for each of the eight random bytes.
constexpr std::size_t randomDigits = 16;
constexpr char hexDigits[] = "0123456789abcdef";

}  // namespace

std::optional<std::string> reasonToChangeInPlace(const platform::ReplacementTarget& target) {
    if (!target.exists) return "the file does not exist";
    if (!target.regularFile) return "it is not a regular file";
    // A rename would give the name a new file and leave the other names
    // with the old one.
    if (target.links > 1) return "it has " + std::to_string(target.links) + " hard links";
    if (target.readOnly) return "it is read-only";
    return std::nullopt;
}

std::string stagedCopyName(std::string_view fileName, std::span<const unsigned char, 8> random) {
    std::string name = ".";
    name += fileName;
    name += stagedMark;
    for (const unsigned char byte : random) {
        // High half first: the byte 0xA7 gives "a7".
        name += hexDigits[byte >> 4];
        name += hexDigits[byte & 0xF];
    }
    return name;
}

bool isStagedCopyName(std::string_view fileName, std::string_view entry) {
    if (!entry.starts_with('.')) return false;
    entry.remove_prefix(1);
    if (!entry.starts_with(fileName)) return false;
    entry.remove_prefix(fileName.size());
    if (!entry.starts_with(stagedMark)) return false;
    entry.remove_prefix(stagedMark.size());
    // Exact on purpose, since removeLeftovers deletes the files that match.
    return entry.size() == randomDigits && std::all_of(entry.begin(), entry.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string toolPathArgument(std::string path) {
    if (path.starts_with('-')) path.insert(0, "./");
    return path;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty `from` is found at every position, so the loop would never end.
    if (from.empty()) return text;
    // Searching resumes behind the inserted text, so a `to` that contains `from` is not replaced
    // again: "a" to "aa" turns "aba" into "aabaa".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace quorvane::users
