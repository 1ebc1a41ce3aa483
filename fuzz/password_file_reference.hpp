// The password file's reading rules written out plainly, line by line, as the
// fuzz targets' reference for the scanner and the listing in parts. For the
// fuzz targets only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "users/password_file_scanner.hpp"

namespace quorvane::fuzzing {

// The entries' names in file order, or nothing when a line is too long.
inline std::optional<std::vector<std::string>> referenceNames(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const auto feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
        if (line.size() >= users::maxLineBuffer) return std::nullopt;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        names.emplace_back(line.substr(0, line.find(':')));
    }
    return names;
}

// What the input's first byte makes of the piece size, the most bytes a
// source hands out per read: 0 the whole text, 1..127 that many bytes,
// 128 and above steps of 1 KiB.
inline std::size_t pieceSize(unsigned char choice) {
    return choice == 0 ? SIZE_MAX : choice < 128 ? choice : (choice - 127u) * 1024;
}

}  // namespace quorvane::fuzzing
