// Splits captured standard error into log lines, checking that each carries
// the logger's "YYYY/MM/DD HH:MM:SS " prefix and returning the messages.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace quorvane::config::testing {

// Lines starting with `unprefixed` (when non-empty) are passed through whole:
// a test child's own report rather than a log line.
inline std::vector<std::string> logMessages(const std::string& text, const std::string& unprefixed = {}) {
    static const std::regex prefix(R"(^\d{4}/(0[1-9]|1[0-2])/(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d )");
    std::vector<std::string> messages;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "last line lacks its line feed: " << text.substr(start);
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!unprefixed.empty() && line.rfind(unprefixed, 0) == 0) {
            messages.push_back(line);
            continue;
        }
        std::smatch parts;
        if (!std::regex_search(line, parts, prefix)) {
            ADD_FAILURE() << "line without the date prefix: " << ::testing::PrintToString(line);
            messages.push_back(line);
            continue;
        }
        messages.push_back(line.substr(parts.length(0)));
    }
    return messages;
}

}  // namespace quorvane::config::testing
