#include "platform/command_line.hpp"

#include "common/ascii.hpp"

namespace quorvane::platform {

namespace {

void appendQuoted(std::string& line, std::string_view argument) {
    line.push_back('"');
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote doubles, and the quote itself
            // is escaped with one more.
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    // Backslashes before the closing quote double as well.
    line.append(backslashes * 2, '\\');
    line.push_back('"');
}

}  // namespace

std::string runtimeCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line.push_back(' ');
        appendQuoted(line, argv[i]);
    }
    return line;
}

bool isBatchFile(std::string_view path) {
    if (path.size() < 4) return false;
    const std::string_view extension = path.substr(path.size() - 4);
    return equalsIgnoreCase(extension, ".bat") || equalsIgnoreCase(extension, ".cmd");
}

std::optional<std::string> batchCommandLine(std::string_view path, const std::vector<std::string>& arguments) {
    std::string line;
    const auto append = [&line](std::string_view text) {
        if (text.find_first_of(std::string_view("%\"\r\n\0", 5)) != std::string_view::npos) return false;
        if (!line.empty()) line.push_back(' ');
        line.push_back('"');
        line.append(text);
        line.push_back('"');
        return true;
    };
    if (!append(path)) return std::nullopt;
    for (const std::string& argument : arguments) {
        if (!append(argument)) return std::nullopt;
    }
    // cmd.exe's "/s /c" drops the outermost pair of quotes and runs the rest
    // as it stands.
    return "\"" + line + "\"";
}

}  // namespace quorvane::platform
