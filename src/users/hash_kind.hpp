// What kind of hash an entry of the password file holds, judged from the
// hash's own prefix, shape and length alone (nothing is verified against a
// password): the health view counts entries by it and names the weak ones.
// Pure functions, safe for concurrent use.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorvane::users {

enum class HashKind {
    bcrypt,   // "$2a$", "$2b$", "$2y$": cost, "$", 53 characters; 60 in all
    sha512,   // "$6$" ["rounds=N$"] salt "$" 86 characters
    sha256,   // "$5$" ["rounds=N$"] salt "$" 43 characters
    md5,      // "$apr1$" or "$1$", salt of 1 to 8, "$" 22 characters
    sha1,     // "{SHA}" and 28 characters of base64: unsalted
    crypt,    // 13 characters of crypt's alphabet: only 8 password bytes count
    plain,    // anything else not marked as a hash: the password itself
    unknown,  // empty, or marked as a hash ("$", "{", "*", "!") but of no form above
};

inline constexpr std::size_t hashKindCount = 8;

// Every kind, in the order the health view writes them.
inline constexpr std::array<HashKind, hashKindCount> allHashKinds = {
    HashKind::bcrypt, HashKind::sha512, HashKind::sha256, HashKind::md5,
    HashKind::sha1,   HashKind::crypt,  HashKind::plain,  HashKind::unknown,
};

// "bcrypt", "sha512", "sha256", "md5", "sha1", "crypt", "plain", "unknown".
std::string_view hashKindName(HashKind kind);

// Whether a web server's check of the kind is easily defeated: crypt, sha1
// and plain.
bool isWeakHashKind(HashKind kind);

// The hash of an entry's line as web servers read it: the text after the
// first ":" up to the next ":" or the line's end; empty when there is no
// ":".
std::string_view hashOfLine(std::string_view line);

HashKind hashKindOf(std::string_view hash);

}  // namespace quorvane::users
