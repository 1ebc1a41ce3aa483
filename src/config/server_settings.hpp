// The process-wide settings. Made once by loadConfig() before any connection
// exists and only read afterwards, so every thread reads them without
// locking.
#pragma once

#include <memory>

#include "common/result.hpp"
#include "config/config.hpp"
#include "config/password_hash.hpp"
#include "http/client_allow_list.hpp"

namespace re2 {
class RE2;
}

namespace quorvane::config {

// The decoded file's fields as configured (the path exactly as written, the
// port after its default), and what start-up makes of them.
struct ServerSettings : Config {
    std::shared_ptr<const re2::RE2> UsernamePattern;
    http::ClientAllowList AllowedClientList;  // AllowedClients, read
    HashChoice NewPasswordHash;               // PasswordHash and HashCost, checked
};

// Runs the start-up configuration step: reads config.json from the working
// directory, checks it, reads the allowed clients' entries and the hash for
// new passwords, applies the
// default port (logging that it did) and compiles the username pattern. On failure the text is the whole message of
// the fatal line the caller logs before it ends the process.
Result<ServerSettings> loadConfig();

}  // namespace quorvane::config
