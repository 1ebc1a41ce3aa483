// Decoding an object's members into a record's fields the way this service's
// files and bodies are read: a member matches a field by its exact name or,
// failing that, under Unicode simple case folding ("HtpasswdPath", "PORT");
// when several members match, the last one wins; a null member changes
// nothing. Every matching member must have the field's type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "json/value.hpp"

namespace quorvane::json {

// The members of a value decoded as a record named recordName (used in the
// failure text): an object's members, none for null (every field stays
// empty), a failure for any other type. The pointer lives as long as value.
Result<const Object*> recordObject(const Value& value, std::string_view recordName);

// True when key names the field `name` (exactly, or under simple case
// folding); name is ASCII.
bool keyMatchesField(std::string_view key, std::string_view name);

// The text of the last non-null member matching `name`, nothing when none.
// A failure when any matching member is neither a string nor null.
Result<std::optional<std::string>> stringField(const Object& object, std::string_view name);

// Likewise for an array of strings. Every element must be a string: null
// or any other type inside the array is a failure, as a wrong type is.
Result<std::optional<std::vector<std::string>>> stringArrayField(const Object& object, std::string_view name);

// Likewise for a signed 64-bit integer written without fraction or exponent.
Result<std::optional<std::int64_t>> integerField(const Object& object, std::string_view name);

}  // namespace quorvane::json
