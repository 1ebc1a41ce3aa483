/*
 * Walks the search path entry by entry and settles on a program through at most one held-back
 * relative hit. lookIn supplies each hit with its path and file identity, and the identities
 * decide whether a later hit confirms the held one.
 */
#include "platform/find_program.hpp"

#include "platform/program_search.hpp"

namespace quorvane::platform {

Result<std::string> findProgram(std::string_view name, std::string_view searchPath) {
    using namespace program_search;
    const std::string quoted = "\"" + std::string(name) + "\"";
    const auto refused = [&] {
        return failure("exec: " + quoted + " resolves to a program in a relative PATH entry (refused)");
    };

    std::optional<Hit> relativeHit;
    for (const Entry& entry : searchEntries(searchPath)) {
        std::optional<Hit> hit = lookIn(entry, name);
        if (!hit) continue;
        if (!relativeHit) {
            if (entry.absolute) return std::move(hit->path);
            relativeHit = std::move(hit);
            continue;
        }
        // With "bin:/opt/bin" and the same file in both, the hit in bin is held and /opt/bin's
        // path is returned; a different file there is refused.
        if (hit->identity != relativeHit->identity) return refused();
        if (entry.absolute) return std::move(hit->path);
        // The same file once more through a relative entry: still undecided.
    }
    if (relativeHit) return refused();
    return failure("exec: " + quoted + ": executable file not found in " + std::string(searchPathName()));
}

Result<std::string> findProgramOnPath(std::string_view name) {
    return findProgram(name, program_search::environmentSearchPath());
}

}  // namespace quorvane::platform
