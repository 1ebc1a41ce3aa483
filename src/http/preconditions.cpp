/*
 * Decides from a request's conditional headers whether to go on, answer 304 or refuse with a
 * failed precondition. Each check function reduces one header to a Condition, and
 * checkPreconditions combines them in a fixed order where entity tags take precedence over dates.
 * When the request proceeds, the outcome also carries the Range value to apply, emptied if
 * If-Range rules it out. That value is a view into the request's headers, so the request must
 * outlive it.
 */
#include "http/preconditions.hpp"

#include <utility>

#include "http/header_tokens.hpp"
#include "http/http_date.hpp"

namespace quorvane::http {

namespace {

// 0001-01-01 00:00:00 UTC.
constexpr std::int64_t kYearOneSeconds = -62135596800;

// None means the header has no say: it is absent or empty, does not apply to the method, or cannot
// be evaluated.
enum class Condition { None, True, False };

std::string_view requestHeader(const Request& request, std::string_view name) {
    // An absent header and an empty one look the same to the callers.
    return request.headers.get(name).value_or(std::string_view());
}

bool isGetOrHead(const Request& request) { return request.method == "GET" || request.method == "HEAD"; }

// The entity tag (`W/"x"` or `"x"`) at the start of text and what follows it;
// an empty tag when there is none.
std::pair<std::string_view, std::string_view> scanEntityTag(std::string_view text) {
    text = trimHeaderSpace(text);
    const std::size_t start = text.starts_with("W/") ? 2 : 0;
    // A tag needs at least its two quotes; the size test also protects the access to text[start].
    if (text.size() - start < 2 || text[start] != '"') return {};
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The returned tag keeps its quotes and any W/ prefix, which the match functions rely on.
        if (c == '"') return {text.substr(0, i + 1), text.substr(i + 1)};
        // Spaces, control characters and DEL end the scan without a tag.
        if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
    }
    return {};
}

// Equality plus a leading quote means that neither tag is weak: W/"a" does not match even itself.
bool strongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a.front() == '"'; }

std::string_view withoutWeakPrefix(std::string_view tag) {
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag;
}

// Compares only the quoted parts, so W/"a" matches "a".
bool weakMatch(std::string_view a, std::string_view b) { return withoutWeakPrefix(a) == withoutWeakPrefix(b); }

// Whether a comma-separated list of tags holds "*" or a tag that `matches`
// the current one. An element that is not a tag ends the scan unmatched.
template <class Match>
bool listNames(std::string_view list, std::string_view current, Match matches) {
    for (;;) {
        list = trimHeaderSpace(list);
        if (list.empty()) return false;
        // Skips separators and empty elements, as in "a",,"b".
        if (list.front() == ',') {
            list.remove_prefix(1);
            continue;
        }
        // A star matches even when the current entity tag is empty.
        if (list.front() == '*') return true;
        const auto [tag, rest] = scanEntityTag(list);
        if (tag.empty()) return false;
        if (matches(tag, current)) return true;
        list = rest;
    }
}

Condition checkIfMatch(const Request& request, std::string_view entityTag) {
    const std::string_view value = requestHeader(request, "If-Match");
    if (value.empty()) return Condition::None;
    return listNames(value, entityTag, strongMatch) ? Condition::True : Condition::False;
}

Condition checkIfNoneMatch(const Request& request, std::string_view entityTag) {
    const std::string_view value = requestHeader(request, "If-None-Match");
    if (value.empty()) return Condition::None;
    // The sense is reversed from If-Match: a listed tag makes the condition false, since the
    // client already has this version.
    return listNames(value, entityTag, weakMatch) ? Condition::False : Condition::True;
}

Condition checkIfUnmodifiedSince(const Request& request, const ModificationTime& modified) {
    const std::string_view value = requestHeader(request, "If-Unmodified-Since");
    // Without a usable modification time or a readable date, the header is ignored rather than
    // failed.
    if (value.empty() || modified.isUnset()) return Condition::None;
    const auto date = parseHttpDate(value);
    if (!date) return Condition::None;
    // HTTP dates carry whole seconds, so nanoseconds are left out: a file changed at 100.7 s still
    // counts as unmodified since 100.
    return modified.seconds <= *date ? Condition::True : Condition::False;
}

Condition checkIfModifiedSince(const Request& request, const ModificationTime& modified) {
    if (!isGetOrHead(request)) return Condition::None;
    const std::string_view value = requestHeader(request, "If-Modified-Since");
    if (value.empty() || modified.isUnset()) return Condition::None;
    const auto date = parseHttpDate(value);
    if (!date) return Condition::None;
    return modified.seconds <= *date ? Condition::False : Condition::True;
}

// Only a validator that proves the client holds this very version keeps the
// range; anything else gets the whole representation.
Condition checkIfRange(const Request& request, std::string_view entityTag, const ModificationTime& modified) {
    if (!isGetOrHead(request)) return Condition::None;
    const std::string_view value = requestHeader(request, "If-Range");
    if (value.empty()) return Condition::None;
    const auto [tag, rest] = scanEntityTag(value);
    // A tag settles the matter without looking at the time, and a weak one never keeps the range.
    if (!tag.empty()) return strongMatch(tag, entityTag) ? Condition::True : Condition::False;
    if (modified.seconds == kYearOneSeconds && modified.nanoseconds == 0) return Condition::False;
    const auto date = parseHttpDate(value);
    // Unlike the other date checks, an unreadable date counts as false here, which leads to the
    // whole content being sent.
    if (!date) return Condition::False;
    // Needs the exact second, not merely a date at or after the change.
    return *date == modified.seconds ? Condition::True : Condition::False;
}

}  // namespace

// A non-zero nanosecond part makes even a time in second 0 count as set.
bool ModificationTime::isUnset() const { return nanoseconds == 0 && (seconds == 0 || seconds == kYearOneSeconds); }

PreconditionOutcome checkPreconditions(const Request& request, std::string_view entityTag,
                                       const ModificationTime& modified) {
    Condition match = checkIfMatch(request, entityTag);
    // If-Unmodified-Since is consulted only when If-Match has no say.
    if (match == Condition::None) match = checkIfUnmodifiedSince(request, modified);
    if (match == Condition::False) return {PreconditionResult::Failed, {}};

    switch (checkIfNoneMatch(request, entityTag)) {
        case Condition::False:
            // For GET and HEAD a listed tag means the client's copy is current; for other methods
            // it means the request must not go ahead.
            return {isGetOrHead(request) ? PreconditionResult::NotModified : PreconditionResult::Failed, {}};
        case Condition::None:
            // The date is looked at only without If-None-Match; when that header is present and no
            // tag matched, the date cannot bring back a 304.
            if (checkIfModifiedSince(request, modified) == Condition::False)
                return {PreconditionResult::NotModified, {}};
            break;
        case Condition::True:
            break;
    }

    std::string_view range = requestHeader(request, "Range");
    // Without If-Range the condition is None and the range stays. An empty range in the outcome
    // stands for no range.
    if (!range.empty() && checkIfRange(request, entityTag, modified) == Condition::False) range = {};
    return {PreconditionResult::Proceed, range};
}

// Looks at If-Modified-Since alone, without the precedence that checkPreconditions gives to
// If-None-Match.
bool isNotModifiedSince(const Request& request, const ModificationTime& modified) {
    return checkIfModifiedSince(request, modified) == Condition::False;
}

}  // namespace quorvane::http
