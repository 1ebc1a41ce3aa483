/*
 * Scans byte by byte and stops at the first bad one; an empty name fails, an empty value passes.
 */
#include "http/field_syntax.hpp"

namespace quorvane::http {

bool validFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!isTokenChar(c)) return false;
    return true;
}

bool validFieldValue(std::string_view value) {
    // Unsigned, so bytes from 0x80 up pass instead of comparing as negative where char is signed.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

}  // namespace quorvane::http
