// Staged copies of the password file as the tests see them: expectations
// that name a copy without its random part, and the copies left in a folder.
#pragma once

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace quorvane::testing {

// `text` with every staged copy's name (".NAME.staged-" and 16 hexadecimal
// digits) written "{copy of NAME}".
inline std::string namingStagedCopies(const std::string& text) {
    static const std::regex copy(R"(\.([^/\\\n]+)\.staged-[0-9a-f]{16})");
    return std::regex_replace(text, copy, "{copy of $1}");
}

// The names in `folder` that are staged copies of some file.
inline std::vector<std::string> stagedCopiesIn(const std::filesystem::path& folder) {
    static const std::regex copy(R"(\..+\.staged-[0-9a-f]{16})");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, copy)) names.push_back(name);
    }
    return names;
}

}  // namespace quorvane::testing
