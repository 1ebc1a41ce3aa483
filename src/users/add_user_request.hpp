// The body of an add request and the rules that decode it. Pure functions,
// safe from any thread.
#pragma once

#include <string>

#include "common/result.hpp"

namespace quorvane::users {

struct AddUserRequest {
    std::string Username;  // "username"
    std::string Password;  // "password"
    // The password as sent was no valid Unicode text: it held bytes that are
    // not UTF-8, or an escaped lone surrogate, now U+FFFD in Password.
    bool PasswordRepaired = false;
};

// Decodes the first JSON value of body; whatever follows it is not looked
// at. The value must be an object or null (null leaves both fields empty).
// Keys match by exact name, else under simple case folding; the last
// non-null match wins; other keys are ignored. Text arrives as valid UTF-8,
// invalid bytes and lone surrogates already replaced by U+FFFD (and for the
// password, PasswordRepaired says whether any was). A failure
// for an empty or malformed body, another top-level type, or a field value
// that is neither text nor null. The fields are not checked further. The
// body is taken over and released as soon as it has been read.
Result<AddUserRequest> decodeAddUserRequest(std::string body);

}  // namespace quorvane::users
