// The process-wide settings: the one validated record start-up makes of
// config.json. Made once by loadConfig() before any connection exists and
// only read afterwards, so every thread reads them without locking. Every
// other folder takes its settings from here, in their checked forms; none
// reads config.json or its entries again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "address/client_allow_list.hpp"
#include "address/host_allow_list.hpp"
#include "common/result.hpp"
#include "config/password_hash.hpp"

namespace re2 {
class RE2;
}

namespace quorvane::config {

struct ServerSettings {
    std::string HtpasswdPath;  // exactly as configured, never empty
    // As configured, or the default for 0; a negative port or one beyond
    // 65535 is kept and makes the listener fail.
    std::int64_t Port = 0;
    std::shared_ptr<const re2::RE2> UsernamePattern;  // compiled; never null once loaded
    // "allowedHosts" as the Host check reads them, beside this machine's
    // own names.
    address::HostAllowList AllowedHosts;
    address::ClientAllowList AllowedClients;  // "allowedClients", each entry read
    HashChoice NewPasswordHash;            // "passwordHash" and "hashCost", checked
};

// Runs the start-up configuration step: reads config.json from the working
// directory, decodes it (config.hpp), checks the path, reads the allowed
// clients' entries and the hash for new passwords, applies the default port
// (logging that it did), compiles the username pattern and reads the
// allowed hosts beside this machine's names. On failure the text is the
// whole message of the fatal line the caller logs before it ends the
// process.
Result<ServerSettings> loadConfig();

}  // namespace quorvane::config
