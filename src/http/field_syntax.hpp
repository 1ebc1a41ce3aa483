// What a header field's name and value may hold, for the fields a request
// brings and the ones a reply sends. Pure functions, safe from any thread.
#pragma once

#include <string_view>

namespace quorvane::http {

// True when name is a non-empty token (the characters a field name may hold).
bool validFieldName(std::string_view name);

// True when value holds no control byte other than the tab.
bool validFieldValue(std::string_view value);

}  // namespace quorvane::http
