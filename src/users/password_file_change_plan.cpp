/*
 * Makes the choices behind a staged change and does no file work itself: the caller inspects the
 * file and passes the facts in. The reason functions each return a text when their case applies
 * and nothing otherwise, and the staging code asks about refusal first, then in-place, then
 * write-back, with a rename as what remains. The name functions build and recognise the hidden
 * names of copies and tool folders through one shared pair of helpers. The way last judged is the
 * only shared state, kept under a mutex so that changes and health reports can use it from
 * different threads.
 */
#include "users/password_file_change_plan.hpp"

#include <algorithm>
#include <mutex>

#include "common/ascii.hpp"

namespace quorvane::users {

namespace {

constexpr std::string_view stagedMark = ".staged-";
constexpr std::string_view publishingMark = ".publishing-";
constexpr std::string_view toolMark = ".tool-";
// Two digits for each of the 8 random bytes; markedName and isMarkedName must agree on this.
constexpr std::size_t randomDigits = 16;

std::string markedName(std::string_view fileName, std::string_view mark, std::span<const unsigned char, 8> random) {
    std::string name = ".";
    name += fileName;
    name += mark;
    for (const unsigned char byte : random) {
        name += lowerHexDigit(byte >> 4);
        name += lowerHexDigit(byte);
    }
    return name;
}

// Tidying deletes or writes back what this accepts, so the whole name must match. For the file
// "users", ".users.bak.staged-" plus 16 digits fails: after ".users" comes ".bak", not the mark.
bool isMarkedName(std::string_view fileName, std::string_view mark, std::string_view entry) {
    if (!entry.starts_with('.')) return false;
    entry.remove_prefix(1);
    if (!entry.starts_with(fileName)) return false;
    entry.remove_prefix(fileName.size());
    if (!entry.starts_with(mark)) return false;
    entry.remove_prefix(mark.size());
    // The length test also rejects an empty rest, for which all_of alone would be true.
    return entry.size() == randomDigits && std::all_of(entry.begin(), entry.end(), isLowerHexDigit);
}

std::mutex recordedMutex;
std::optional<Publishing> recorded;

}  // namespace

// A missing file is told first, as the other facts mean little without one. The reason is never
// empty: prepareHere takes an empty text as leave to make a copy.
std::optional<std::string> reasonToChangeInPlace(const platform::ReplacementTarget& target) {
    if (!target.exists) return "the file does not exist";
    if (!target.regularFile) return "it is not a regular file";
    return std::nullopt;
}

std::optional<std::string> reasonToRefuse(const platform::ReplacementTarget& target) {
    if (target.immutable) return target.path + " is immutable (chattr +i): no change can be made to it";
    if (target.appendOnly) return target.path + " is append-only (chattr +a): no line can be changed or removed in it";
    return std::nullopt;
}

std::optional<std::string> reasonToWriteBack(const platform::ReplacementTarget& target) {
    // A rename would give the name a new file and leave the other names
    // with the old one.
    if (target.links > 1) return "it has " + std::to_string(target.links) + " hard links";
    // A rename cannot replace a mount point ("device or resource busy"), nor
    // reach across mounts.
    if (target.ownMount) return "it is a mount point or on another mount than its folder";
    if (target.readOnly) return "it is read-only";
    return std::nullopt;
}

std::string publishingLine(const Publishing& publishing, bool changed) {
    const std::string now = changed ? "now " : "";
    switch (publishing.way) {
    case PublishingWay::rename:
        return "Changes to the password file are " + now + "published by renaming a staged copy over it: " +
               publishing.reason + "\n";
    case PublishingWay::writeBack:
        return "Changes to the password file are " + now + "published by writing a staged copy back into the file: " +
               publishing.reason + "\n";
    case PublishingWay::inPlace:
        return "Changes to the password file " + now +
               "run in place, not on a staged copy: " + publishing.reason + "\n";
    case PublishingWay::refused:
        return "Changes to the password file are " + now + "refused: " + publishing.reason + "\n";
    }
    return publishing.reason + "\n";
}

std::string_view publishingWayName(PublishingWay way) {
    switch (way) {
    case PublishingWay::rename:
        return "rename";
    case PublishingWay::writeBack:
        return "write-back";
    case PublishingWay::inPlace:
        return "in place";
    case PublishingWay::refused:
        return "refused";
    }
    return "rename";
}

// Only the way is compared, but the reason is stored each time. Going from 2 to 3 hard links
// returns false, so nothing is logged, yet currentPublishing tells the new reason.
bool recordPublishing(const Publishing& publishing) {
    const std::lock_guard hold(recordedMutex);
    const bool changed = !recorded || recorded->way != publishing.way;
    recorded = publishing;
    return changed;
}

std::optional<Publishing> currentPublishing() {
    const std::lock_guard hold(recordedMutex);
    return recorded;
}

std::string stagedCopyName(std::string_view fileName, std::span<const unsigned char, 8> random) {
    return markedName(fileName, stagedMark, random);
}

bool isStagedCopyName(std::string_view fileName, std::string_view entry) {
    return isMarkedName(fileName, stagedMark, entry);
}

std::string publishingCopyName(std::string_view fileName, std::span<const unsigned char, 8> random) {
    return markedName(fileName, publishingMark, random);
}

bool isPublishingCopyName(std::string_view fileName, std::string_view entry) {
    return isMarkedName(fileName, publishingMark, entry);
}

std::string toolFolderName(std::string_view fileName, std::span<const unsigned char, 8> random) {
    return markedName(fileName, toolMark, random);
}

bool isToolFolderName(std::string_view fileName, std::string_view entry) {
    return isMarkedName(fileName, toolMark, entry);
}

// "-x" becomes "./-x". StagedChange::asConfigured later searches the tool's output for this same
// form to put the configured path back.
std::string toolPathArgument(std::string path) {
    if (path.starts_with('-')) path.insert(0, "./");
    return path;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty text is found at every position, so the loop would never end.
    if (from.empty()) return text;
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "a" to "aa" turns "aba" into "aabaa".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace quorvane::users
