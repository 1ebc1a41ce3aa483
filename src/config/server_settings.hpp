// The process-wide settings. Made once by loadConfig() before any connection
// exists and only read afterwards, so every thread reads them without
// locking.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace re2 {
class RE2;
}

namespace quorvane::config {

struct ServerSettings {
    std::string HtpasswdPath;  // exactly as configured
    std::int64_t Port = 0;
    std::vector<std::string> AllowedHosts;  // as configured, see Config
    std::shared_ptr<const re2::RE2> UsernamePattern;
};

// Runs the start-up configuration step: reads config.json from the working
// directory, checks it, applies the default port (logging that it did) and
// compiles the username pattern. On failure the text is the whole message of
// the fatal line the caller logs before it ends the process.
Result<ServerSettings> loadConfig();

}  // namespace quorvane::config
