// The platform's part of findProgram (find_program.hpp): how the search path
// splits into entries and what counts as a hit in one of them. The decision
// between hits is shared (find_program.cpp). Safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform::program_search {

struct Entry {
    std::string directory;
    bool absolute = false;
};

// Which file a path names: device (volume) and file number, so that two path
// texts for one file compare equal.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct Hit {
    std::string path;
    FileIdentity identity;
};

// The entries to look through, in order, the working directory included
// where the platform searches it.
std::vector<Entry> searchEntries(std::string_view searchPath);

// The program `name` in `entry`, if there is one this process may run.
std::optional<Hit> lookIn(const Entry& entry, std::string_view name);

// The search path of the environment now; empty when unset.
std::string environmentSearchPath();

// How the not-found text names the search path: "$PATH" or "%PATH%".
std::string_view searchPathName();

}  // namespace quorvane::platform::program_search
