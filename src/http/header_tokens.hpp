// Token tests on comma-separated header values ("Connection: keep-alive,
// Upgrade", "Expect: 100-continue"), letter case ignored, and the trimming of
// white space around values. Pure functions, safe from any thread.
#pragma once

#include <string_view>

#include "http/headers.hpp"

namespace quorvane::http {

// True when token occurs in value bounded by the start or end of the value,
// a space, a comma or a tab.
bool hasToken(std::string_view value, std::string_view token);

// value without the spaces and tabs at either end.
std::string_view trimSpaceAndTab(std::string_view value);

// value without the spaces, tabs, carriage returns and line feeds at either end.
std::string_view trimHeaderSpace(std::string_view value);

// True when any field called name, split at commas and trimmed of spaces and
// tabs, holds an element equal to token.
bool fieldsContainToken(const Headers& headers, std::string_view name, std::string_view token);

// True when the Connection fields name this option ("close", "keep-alive"):
// the one test of Connection, for requests and replies alike.
inline bool connectionHas(const Headers& headers, std::string_view option) {
    return fieldsContainToken(headers, "Connection", option);
}

}  // namespace quorvane::http
