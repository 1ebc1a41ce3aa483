// Shared helpers of the stress and fault tests: the service's memory figures
// from /proc, the names of a listing, and whether this build is sanitized
// (memory bounds only mean something without a sanitizer's allocator).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// A "VmRSS:" or "VmHWM:" figure of a process in bytes, nothing when unreadable.
inline std::optional<std::uint64_t> processMemory(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stoull(line.substr(field.size() + 1)) * 1024;  // the kernel writes kB
    }
    return std::nullopt;
}

// The names of a listing body as sent ([{"username":"a"},...]); nothing when
// the body is not of that shape. The stress tests use plain names only.
inline std::optional<std::vector<std::string>> listedNames(std::string_view body) {
    std::vector<std::string> names;
    if (!body.ends_with("\n")) return std::nullopt;
    body.remove_suffix(1);
    if (body == "[]") return names;
    if (!body.starts_with("[") || !body.ends_with("]")) return std::nullopt;
    body = body.substr(1, body.size() - 2);
    constexpr std::string_view open = R"({"username":")";
    constexpr std::string_view close = R"("})";
    while (!body.empty()) {
        if (!body.starts_with(open)) return std::nullopt;
        body.remove_prefix(open.size());
        const auto end = body.find('"');
        if (end == std::string_view::npos) return std::nullopt;
        names.emplace_back(body.substr(0, end));
        body.remove_prefix(end);
        if (!body.starts_with(close)) return std::nullopt;
        body.remove_prefix(close.size());
        if (!body.empty()) {
            if (body.front() != ',') return std::nullopt;
            body.remove_prefix(1);
        }
    }
    return names;
}

}  // namespace quorvane::testing
