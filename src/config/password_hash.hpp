// The hash htpasswd gives new passwords, as config.json chooses it with
// "passwordHash" and "hashCost", and the options that ask htpasswd for it.
// Pure functions over plain values, safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvane::config {

enum class HashScheme {
    md5,     // htpasswd's default, Apache's "$apr1$"
    bcrypt,  // -B, cost -C
    sha256,  // -2, rounds -r
    sha512,  // -5, rounds -r
};

struct HashChoice {
    HashScheme Scheme = HashScheme::md5;
    // bcrypt's cost or the SHA-2 crypts' rounds; nothing means htpasswd's
    // own default. Always nothing for md5.
    std::optional<std::int64_t> Cost;
};

// The config value naming `scheme`: "md5", "bcrypt", "sha256" or "sha512".
std::string_view passwordHashName(HashScheme scheme);

// Checks the two keys as decoded (nothing when absent or null): the name
// must be one of passwordHashName's, the cost within the hash's range
// (bcrypt 4 to 17, the SHA-2 crypts 1,000 to 999,999,999) and not given
// with md5 (absent name included). The failure text is the whole fatal
// line, in Korean, naming the key and the value.
Result<HashChoice> checkHashChoice(const std::optional<std::string>& name, std::optional<std::int64_t> cost);

// htpasswd's options for `choice`, to stand before the path: none for md5,
// so that an add stays "-i PATH NAME"; "-B" and "-C N" for bcrypt; "-2" or
// "-5" and "-r N" for the SHA-2 crypts.
std::vector<std::string> hashOptions(const HashChoice& choice);

// The start-up line saying which hash new passwords get.
std::string hashChoiceLogLine(const HashChoice& choice);

}  // namespace quorvane::config
