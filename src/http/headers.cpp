/*
 * Keeps header fields in a flat vector in the order they were added and finds them by a linear
 * scan that ignores ASCII letter case. Lookup, counting and removal share equalsIgnoreCase, so
 * they agree on which names are the same.
 */
#include "http/headers.hpp"

#include <algorithm>

namespace quorvane::http {

namespace {
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Folds only A to Z, whatever the locale; bytes beyond ASCII must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

void Headers::set(std::string_view name, std::string_view value) {
    // The replacement goes to the end of the list. Neither view may point into this object's own
    // fields, because remove destroys or moves those strings before add reads them.
    remove(name);
    add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
    // Room for a typical request's or reply's fields at once, instead of
    // growing through 1, 2, 4 and 8.
    if (fields_.capacity() == 0) fields_.reserve(8);
    fields_.emplace_back(name, value);
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    // The view returned points into the stored string and is valid only until the list changes.
    for (const auto& f : fields_)
        if (equalsIgnoreCase(f.first, name)) return std::string_view(f.second);
    return std::nullopt;
}

std::size_t Headers::count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsIgnoreCase(f.first, name); }));
}

}  // namespace quorvane::http
