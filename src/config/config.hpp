// The decoded config.json and the rules that decode it. decodeConfig is a
// pure function; loadConfig (server_settings.hpp) calls it at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvane::config {

struct Config {
    std::string HtpasswdPath;  // "htpasswdPath"; empty when absent or null
    std::int64_t Port = 0;     // "port"; 0 when absent or null
    // "allowedHosts": host names the API answers to besides IP literals,
    // localhost and this machine's own name; a leading "." also allows every
    // name below it. Empty when absent or null.
    std::vector<std::string> AllowedHosts;
    // "allowedClients": addresses and network prefixes of the clients served
    // besides loopback ("192.0.2.0/24", "2001:db8::7"), as written; checked
    // by loadConfig. Empty when absent or null.
    std::vector<std::string> AllowedClients;
    // "passwordHash" and "hashCost": the hash htpasswd gives new passwords
    // and its cost, as written; checked by loadConfig. Nothing when absent
    // or null.
    std::optional<std::string> PasswordHash;
    std::optional<std::int64_t> HashCost;
};

// Decodes the whole text of config.json: one JSON object (or null), nothing
// but white space after it, no byte-order mark. The failure text is the
// decoder's message.
Result<Config> decodeConfig(std::string_view text);

}  // namespace quorvane::config
