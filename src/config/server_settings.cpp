#include "config/server_settings.hpp"

#include <string>
#include <utility>

#include "config/config.hpp"
#include "config/username_pattern.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "platform/network.hpp"

namespace quorvane::config {

namespace {

constexpr const char* configFileName = "config.json";
constexpr std::int64_t defaultPort = 8000;

// "open config.json: no such file or directory": the operation, the file
// and the system's error text.
Failure fileError(const char* operation, const std::string& text) {
    return failure(std::string(operation) + " " + configFileName + ": " + text);
}

Result<std::string> readWholeFile() {
    Result<platform::File> opened = platform::openFile(configFileName, platform::OpenFor::reading);
    if (!opened) return fileError("open", opened.error());
    std::string contents;
    char buffer[8192];  // a block per read: config.json is a few hundred bytes, one read takes it whole
    for (;;) {
        const Result<std::size_t> got = opened->read(buffer);
        if (!got) return fileError("read", got.error());
        if (got.value() == 0) break;
        contents.append(buffer, got.value());
    }
    return contents;
}

}  // namespace

Result<ServerSettings> loadConfig() {
    Result<std::string> contents = readWholeFile();
    if (!contents) return failure("config.json 파일을 읽을 수 없습니다: " + contents.error());

    Result<Config> decoded = decodeConfig(*contents);
    if (!decoded) return failure("config.json 파싱 오류: " + decoded.error());

    Config& config = *decoded;
    ServerSettings settings;
    settings.HtpasswdPath = std::move(config.HtpasswdPath);
    settings.Port = config.Port;

    // Checked before the port default: a file lacking both keys logs only this.
    if (settings.HtpasswdPath.empty()) return failure("config.json에 'htpasswdPath'가 설정되지 않았습니다.");
    // A fatal line, like the path's, comes before the port default's line.
    for (const std::string& entry : config.AllowedClients) {
        if (!settings.AllowedClients.add(entry))
            return failure("config.json의 allowedClients 항목이 주소나 접두사가 아닙니다: \"" + entry + "\"");
    }
    Result<HashChoice> hash = checkHashChoice(config.PasswordHash, config.HashCost);
    if (!hash) return failure(hash);
    settings.NewPasswordHash = *hash;

    // Only 0 is replaced; a negative port or one beyond 65535 is kept and
    // makes the listener fail.
    if (settings.Port == 0) {
        settings.Port = defaultPort;
        log::line("config.json에 'port'가 설정되지 않아 기본값 " + std::to_string(defaultPort) +
                  "번 포트를 사용합니다.\n");
    }

    settings.UsernamePattern = compileUsernamePattern();
    settings.AllowedHosts = address::HostAllowList(config.AllowedHosts, platform::machineHostNames());
    return settings;
}

}  // namespace quorvane::config
