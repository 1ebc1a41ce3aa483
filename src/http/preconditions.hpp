// Conditional requests (If-Match, If-Unmodified-Since, If-None-Match,
// If-Modified-Since, If-Range) judged against a representation's entity tag
// and modification time. Pure functions of their arguments, safe for
// concurrent use; the caller writes the reply.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/request.hpp"

namespace quorvane::http {

// A modification time as the file system reports it.
struct ModificationTime {
    std::int64_t seconds = 0;  // since the Unix epoch
    long nanoseconds = 0;

    // The epoch itself, or 0001-01-01 00:00:00 UTC: times left behind by
    // tools that had none to give. Such a time is never sent or compared.
    bool isUnset() const;
};

enum class PreconditionResult { Proceed, NotModified, Failed };

struct PreconditionOutcome {
    PreconditionResult result = PreconditionResult::Proceed;
    // With Proceed: the Range header still in force (empty when there is
    // none or If-Range withdrew it). Points into the request's headers.
    std::string_view range;
};

// Evaluates the conditions in the order HTTP gives them: If-Match (any
// value but "*" or the current tag fails), else If-Unmodified-Since (a date
// earlier than `modified` fails); then If-None-Match ("*" or the current tag
// is NotModified for GET and HEAD and Failed for other methods; any other
// value skips the next test), else If-Modified-Since for GET and HEAD (a date
// not earlier than `modified` is NotModified). Dates compare in whole
// seconds, since Last-Modified carries none smaller; unreadable dates are
// ignored. Finally If-Range, for GET and HEAD, keeps the range only for the
// current strong tag or a date equal to `modified`. `entityTag` is the
// representation's tag, empty when it has none.
PreconditionOutcome checkPreconditions(const Request& request, std::string_view entityTag,
                                       const ModificationTime& modified);

// The If-Modified-Since test alone: true when a GET or HEAD carries a
// readable date not earlier than `modified`.
bool isNotModifiedSince(const Request& request, const ModificationTime& modified);

}  // namespace quorvane::http
