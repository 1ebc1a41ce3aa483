// The process-wide settings. Filled once by loadConfig() before any
// connection exists and only read afterwards, so every thread reads them
// without locking.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace re2 {
class RE2;
}

namespace quorvane::config {

struct ServerSettings {
    std::string HtpasswdPath;  // exactly as configured
    std::int64_t Port = 0;
    std::shared_ptr<const re2::RE2> UsernamePattern;
};

// The settings in force. Before installSettings() they are empty.
const ServerSettings& serverSettings();

// Replaces the settings; only during start-up (and in tests before serving).
void installSettings(ServerSettings settings);

// Runs the start-up configuration step: reads config.json from the working
// directory, checks it, applies the default port, compiles the username
// pattern and installs the settings. On any failure it writes the fatal log
// line and ends the process with exit status 1.
void loadConfig();

}  // namespace quorvane::config
