/*
 * Sorts the hash of a password file entry into a kind by its text alone. hashOfLine cuts the hash
 * out of the line, hashKindOf picks a form by prefix and hands the text to that form's shape
 * check, and hashKindName and isWeakHashKind describe the result. A hash with a known prefix but
 * the wrong shape becomes unknown and does not fall through to plain.
 */
#include "users/hash_kind.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "common/ascii.hpp"
#include "common/decimal.hpp"

namespace quorvane::users {

namespace {

// The alphabet of crypt(3)'s output, bcrypt's and the SHA-2 crypts' alike,
// as a table: every entry's digest is checked against it.
constexpr std::array<bool, 256> cryptAlphabet = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = c == '.' || c == '/' || isAsciiAlphanumeric(static_cast<char>(c));
    return table;
}();

// The cast keeps a byte above 127 from becoming a negative index where char is signed. Empty text
// passes, so callers check the length themselves.
bool allCrypt(std::string_view text) {
    bool all = true;
    for (const char c : text) all &= cryptAlphabet[static_cast<unsigned char>(c)];
    return all;
}

bool isBase64Character(char c) { return c == '+' || c == '/' || isAsciiAlphanumeric(c); }

// "$2y$05$" and 53 characters: two digits of cost from 04 to 31.
bool isBcrypt(std::string_view hash) {
    // The size test comes first so that the fixed offsets below exist: the cost at 4 and 5, the
    // "$" at 6, then 60 - 7 = 53 characters.
    if (hash.size() != 60) return false;
    if (!(hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"))) return false;
    const std::optional<unsigned> cost = parseDecimal<unsigned>(hash.substr(4, 2));
    return cost && hash[6] == '$' && *cost >= 4 && *cost <= 31 && allCrypt(hash.substr(7));
}

// After "$1$", "$apr1$", "$5$" or "$6$": ["rounds=N$"] (only where the
// scheme has rounds), a salt of at most maxSalt characters without "$", "$",
// and digest characters of crypt's alphabet.
bool isSaltedCrypt(std::string_view rest, bool rounds, std::size_t minSalt, std::size_t maxSalt, std::size_t digest) {
    if (rounds && rest.starts_with("rounds=")) {
        rest.remove_prefix(7);
        std::size_t digits = 0;
        while (digits < rest.size() && isAsciiDigit(rest[digits])) ++digits;
        // The digits must stop at a "$" inside the text, and the size test guards that index. For
        // "rounds=5000$ab$..." digits is 4 and 5 more characters go, leaving "ab$...", where
        // dollar is 2.
        if (digits == 0 || digits >= rest.size() || rest[digits] != '$') return false;
        rest.remove_prefix(digits + 1);
    }
    const std::size_t dollar = rest.find('$');
    if (dollar == std::string_view::npos || dollar < minSalt || dollar > maxSalt) return false;
    const std::string_view tail = rest.substr(dollar + 1);
    return tail.size() == digest && allCrypt(tail);
}

bool isSha1(std::string_view hash) {
    // A SHA-1 digest is 20 bytes, which base64 writes as 27 digits and one "=", so the padding is
    // checked apart from the digits.
    if (!hash.starts_with("{SHA}") || hash.size() != 5 + 28 || hash.back() != '=') return false;
    const std::string_view digits = hash.substr(5, 27);
    return std::all_of(digits.begin(), digits.end(), isBase64Character);
}

}  // namespace

std::string_view hashKindName(HashKind kind) {
    switch (kind) {
        case HashKind::bcrypt: return "bcrypt";
        case HashKind::sha512: return "sha512";
        case HashKind::sha256: return "sha256";
        case HashKind::md5: return "md5";
        case HashKind::sha1: return "sha1";
        case HashKind::crypt: return "crypt";
        case HashKind::plain: return "plain";
        case HashKind::unknown: break;
    }
    return "unknown";
}

bool isWeakHashKind(HashKind kind) {
    return kind == HashKind::crypt || kind == HashKind::sha1 || kind == HashKind::plain;
}

std::string_view hashOfLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view rest = line.substr(colon + 1);
    // Without a second colon, find gives npos and substr takes the whole rest: "bob:abc:x" and
    // "bob:abc" both give "abc".
    return rest.substr(0, rest.find(':'));
}

HashKind hashKindOf(std::string_view hash) {
    // Reading hash[0] below needs a non-empty view.
    if (hash.empty()) return HashKind::unknown;
    switch (hash[0]) {
        case '$':
            if (hash.starts_with("$2")) return isBcrypt(hash) ? HashKind::bcrypt : HashKind::unknown;
            if (hash.starts_with("$6$"))
                return isSaltedCrypt(hash.substr(3), true, 0, 16, 86) ? HashKind::sha512 : HashKind::unknown;
            if (hash.starts_with("$5$"))
                return isSaltedCrypt(hash.substr(3), true, 0, 16, 43) ? HashKind::sha256 : HashKind::unknown;
            if (hash.starts_with("$apr1$"))
                return isSaltedCrypt(hash.substr(6), false, 1, 8, 22) ? HashKind::md5 : HashKind::unknown;
            if (hash.starts_with("$1$"))
                return isSaltedCrypt(hash.substr(3), false, 1, 8, 22) ? HashKind::md5 : HashKind::unknown;
            return HashKind::unknown;
        case '{': return isSha1(hash) ? HashKind::sha1 : HashKind::unknown;
        // Marks of a locked or failed entry ("*0" is crypt(3)'s failure).
        case '*':
        case '!': return HashKind::unknown;
        default: break;
    }
    // A plain password of exactly 13 such characters is also counted as crypt, since length and
    // alphabet are all there is to go by.
    if (hash.size() == 13 && allCrypt(hash)) return HashKind::crypt;
    return HashKind::plain;
}

}  // namespace quorvane::users
