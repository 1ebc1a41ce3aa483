// A fixture for black-box tests of the user administration: the real
// service in a temporary folder, an optional stand-in for htpasswd on its
// PATH, and short ways to call the three operations.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "platform/system.hpp"
#include "support/service.hpp"

namespace quorvane::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A stand-in for htpasswd that records its arguments (one a line, appended
// per run, each run ended by "--") and the bytes of its standard input (the
// last run's) in the working folder, then succeeds.
inline constexpr std::string_view recordingTool =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" -- >> tool-args\n"
    "/bin/cat > tool-stdin\n"
    "exit 0\n";

// Appends text as a JSON string: quotation mark and backslash escaped, the
// control characters as \u00XX, everything else as it is.
inline void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            out += lowerHexDigit(static_cast<unsigned char>(c) >> 4);
            out += lowerHexDigit(static_cast<unsigned char>(c));
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

class UsersService : public ::testing::Test {
protected:
    // Starts the service with the default config, PATH untouched.
    void start(ServiceOptions options = {}) {
        service = Service::start(dir, std::move(options));
        ASSERT_TRUE(service->running()) << service->stderrText();
    }

    // Starts the service with `htpasswdPath` as the configured password file.
    void startWithPath(std::string_view htpasswdPath, std::optional<std::string> pathEnv = {}) {
        std::string config = R"({"htpasswdPath":)";
        appendJsonString(config, htpasswdPath);
        config += R"(,"port":)" + std::string(kPortSlot) + "}";
        start(ServiceOptions{.configJson = std::move(config), .pathEnv = std::move(pathEnv)});
    }

    // Writes `script` as an executable file at `relative` in the folder. For
    // the Windows build only recordingTool can be had, as record-args.exe
    // copied to `relative` plus ".exe"; a case with another shell stand-in
    // must skip there.
    void writeTool(std::string_view relative, std::string_view script) {
        if (judgingWindowsBuild()) {
            if (script != recordingTool) {
                ADD_FAILURE() << "a POSIX shell stand-in cannot serve the Windows build; the case should skip there";
                return;
            }
            const std::filesystem::path target = dir.path() / (std::string(relative) + ".exe");
            std::filesystem::create_directories(target.parent_path());
            std::filesystem::copy_file(windowsTools() / "record-args.exe", target,
                                       std::filesystem::copy_options::overwrite_existing);
            return;
        }
        dir.write(relative, script);
        std::filesystem::permissions(dir.path() / relative, std::filesystem::perms(0755));
    }

    // Starts the service with `script` as the only htpasswd on its PATH.
    void startWithTool(std::string_view script) {
        writeTool("bin/htpasswd", script);
        start(ServiceOptions{.pathEnv = (dir.path() / "bin").string()});
    }

    HttpReply list(Headers headers = {}) { return request(service->port(), "GET", "/api/users", {}, std::move(headers)); }

    HttpReply add(std::string body, Headers headers = {}) {
        headers.emplace_back("Content-Type", "application/json");
        return request(service->port(), "POST", "/api/users", std::move(body), std::move(headers));
    }

    HttpReply addUser(std::string_view name, std::string_view password) {
        std::string body = R"({"username":)";
        appendJsonString(body, name);
        body += R"(,"password":)";
        appendJsonString(body, password);
        body += "}";
        return add(std::move(body));
    }

    HttpReply remove(std::string_view name, Headers headers = {}) {
        return request(service->port(), "DELETE", "/api/users/" + std::string(name), {}, std::move(headers));
    }

    // The arguments the recording tool received, "--" after each run.
    std::string toolArgs() const { return dir.read("tool-args"); }
    bool toolRan() const { return std::filesystem::exists(dir.path() / "tool-args"); }

    // An add and a removal that could not run the tool at all: each answers
    // 500 with nothing after its prefix and writes its failure line once.
    void expectBothFailWithoutOutput() {
        const HttpReply added = addUser("alice", "pw");
        EXPECT_EQ(added.status, 500);
        EXPECT_EQ(added.body, "사용자 추가 실패: \n");
        const HttpReply removed = remove("alice");
        EXPECT_EQ(removed.status, 500);
        EXPECT_EQ(removed.body, "사용자 삭제 실패: \n");
        EXPECT_EQ(logCount("Error executing htpasswd -i: "), 1u) << service->stderrText();
        EXPECT_EQ(logCount("Error executing htpasswd -D: "), 1u) << service->stderrText();
    }

    // Starts the service with a file where a folder of the password file's
    // path stands ("users.htpasswd/x"): not "does not exist", so no empty
    // list. `get` (a request to the route under test) must answer the
    // listing's open failure, logged once with the system's own text.
    template <class Get>
    void expectOpenFailureThroughAFile(Get get) {
        dir.write("users.htpasswd", "alice:x\n");
        startWithPath("users.htpasswd/x");
        if (HasFatalFailure()) return;
        const HttpReply reply = get();
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, "사용자 파일을 읽을 수 없습니다.\n");
        EXPECT_EQ(logCount("Error opening .htpasswd file: open users.htpasswd/x: " + platform::errorText(ENOTDIR) + "\n"),
                  1u)
            << service->stderrText();
    }

    // How often text occurs in the service's standard error so far.
    std::size_t logCount(std::string_view text) const {
        const std::string log = service->stderrText();
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
        return count;
    }

    TempDir dir;
    std::unique_ptr<Service> service;
};

// The body of a message reply.
inline std::string messageBody(std::string_view text) { return R"({"message":")" + std::string(text) + "\"}\n"; }

}  // namespace quorvane::testing
