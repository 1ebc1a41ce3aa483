// loadConfig run in a child process, in a temporary working folder: the log
// lines it writes and the settings or failure it returns.
#include "config/server_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "config/username_pattern.hpp"
#include "log_lines.hpp"
#include "platform/system.hpp"
#include "support/service.hpp"

namespace quorvane::config {
namespace {

using quorvane::testing::TempDir;
using testing::logMessages;

// What a finished child leaves behind: how it ended and what it wrote to standard error.
struct Outcome {
    // No child can produce -1: an exit status lies in 0 to 255 and a signal gives more than 128.
    int exitStatus = -1;
    std::vector<std::string> lines;  // log messages without their prefix, then the report
};

// Runs loadConfig() in a child whose working folder is dir. The child reports
// what it returned in one unprefixed "RESULT" line: the failure's text, or the
// settings, followed by what `more` says of them.
Outcome loadIn(const TempDir& dir, std::function<std::string(const ServerSettings&)> more = {}) {
    // The capture goes to a folder of its own, so the child's working folder holds only what the
    // test put there.
    const TempDir output;
    // The child opens this path after its chdir, so it has to be independent of the working
    // folder.
    const std::string capture = (output.path() / "stderr").string();
    // The working folder and the standard error descriptor belong to the whole process. Changing
    // them in a child leaves the test runner's own as they were, and each call starts from the
    // same state.
    const pid_t child = ::fork();
    if (child == 0) {
        // _exit skips the exit handlers and stream buffers inherited from the test runner, which
        // must not run or be flushed a second time. The codes 98 and 97 tell a failed chdir from a
        // failed write of the report.
        if (::chdir(dir.path().c_str()) != 0) ::_exit(98);
        const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDERR_FILENO);
        // Runs only after the redirection, so that its log lines land in the capture file ahead of
        // the report.
        const Result<ServerSettings> loaded = loadConfig();
        // error() is asked for only when loading failed; on success this text is replaced below.
        std::string report = "RESULT failure: " + (loaded ? std::string() : loaded.error()) + "\n";
        if (loaded) {
            const ServerSettings& settings = loaded.value();
            // The checks run left to right and stop at the first that fails, so an unset pattern
            // is never dereferenced. Comparing the source text also catches a valid pattern built
            // from something else.
            const bool compiled = settings.UsernamePattern && settings.UsernamePattern->ok() &&
                                  settings.UsernamePattern->pattern() == usernamePatternText;
            // An empty std::function throws when called, so `more` is tested first. A typical line
            // is "RESULT path=b port=9 pattern=compiled".
            report = "RESULT path=" + settings.HtpasswdPath + " port=" + std::to_string(settings.Port) +
                     " pattern=" + (compiled ? "compiled" : "missing") + (more ? more(settings) : "") + "\n";
        }
        // Written straight to the descriptor, so nothing is left in a buffer that _exit would
        // drop.
        if (::write(STDERR_FILENO, report.data(), report.size()) < 0) ::_exit(97);
        ::_exit(0);
    }
    // Waiting comes before reading the file: once the child is gone, its output is complete.
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    // A child ended by a signal gets 128 plus the signal's number, as shells report it: SIGKILL,
    // 9, becomes 137. Any status but 0 therefore fails the tests' exit check.
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.lines = logMessages(output.read("stderr"), "RESULT ");
    return outcome;
}

// One config.json and the complete output expected for it, in order. An unexpected extra log line
// fails the row just as a missing one does.
struct LoadCase {
    std::string name;
    // No value and an empty string are different cases: the first ends in an open error, the
    // second in a JSON error.
    std::optional<std::string> config;  // nothing: no config.json at all
    std::vector<std::string> lines;
};

// Shared by the rows whose path ends up empty, whether through {}, null, a null path or "".
const std::string pathLine = "RESULT failure: config.json에 'htpasswdPath'가 설정되지 않았습니다.";
// A log line, not a failure: loading goes on with 8000, so a RESULT line with the settings follows
// it.
const std::string defaultPortLine = "config.json에 'port'가 설정되지 않아 기본값 8000번 포트를 사용합니다.";

TEST(LoadConfig, StepsAndTheirLogLines) {
    const std::vector<LoadCase> cases = {
        {"missing file", std::nullopt,
         {"RESULT failure: config.json 파일을 읽을 수 없습니다: open config.json: " + platform::errorText(ENOENT)}},
        {"empty file", "", {"RESULT failure: config.json 파싱 오류: unexpected end of JSON input"}},
        {"white space only", " \n\t\r\n", {"RESULT failure: config.json 파싱 오류: unexpected end of JSON input"}},
        {"byte-order mark", "\xEF\xBB\xBF{\"htpasswdPath\":\"users.htpasswd\"}",
         {"RESULT failure: config.json 파싱 오류: invalid character '\xC3\xAF' looking for beginning of value"}},
        {"trailing text", R"({"htpasswdPath":"users.htpasswd"} x)",
         {"RESULT failure: config.json 파싱 오류: invalid character 'x' after top-level value"}},
        {"top-level array", R"([{"htpasswdPath":"users.htpasswd"}])",
         {"RESULT failure: config.json 파싱 오류: cannot decode array into Config"}},
        {"port as text", R"({"htpasswdPath":"users.htpasswd","port":"8080"})",
         {R"(RESULT failure: config.json 파싱 오류: cannot decode string into the integer field "port")"}},
        {"port with a fraction", R"({"htpasswdPath":"users.htpasswd","port":8080.5})",
         {R"(RESULT failure: config.json 파싱 오류: cannot decode number 8080.5 into the integer field "port")"}},
        // The path check comes before the port default: only the path line.
        {"empty object", "{}", {pathLine}},
        {"only other keys", R"({"other":"users.htpasswd"})", {pathLine}},
        {"null document", "null", {pathLine}},
        {"null path", R"({"htpasswdPath":null,"port":8080})", {pathLine}},
        {"empty path", R"({"htpasswdPath":"","port":8080})", {pathLine}},
        {"path overwritten by null stays", R"({"htpasswdPath":"a","htpasswdPath":null,"port":1})",
         {"RESULT path=a port=1 pattern=compiled"}},
        {"no port", R"({"htpasswdPath":"users.htpasswd"})",
         {defaultPortLine, "RESULT path=users.htpasswd port=8000 pattern=compiled"}},
        {"port 0", R"({"htpasswdPath":"users.htpasswd","port":0})",
         {defaultPortLine, "RESULT path=users.htpasswd port=8000 pattern=compiled"}},
        {"null port", R"({"htpasswdPath":"users.htpasswd","port":null})",
         {defaultPortLine, "RESULT path=users.htpasswd port=8000 pattern=compiled"}},
        // No range check here: the listener refuses such ports later.
        {"negative port", R"({"htpasswdPath":"users.htpasswd","port":-1})",
         {"RESULT path=users.htpasswd port=-1 pattern=compiled"}},
        {"port beyond TCP", R"({"htpasswdPath":"users.htpasswd","port":70000})",
         {"RESULT path=users.htpasswd port=70000 pattern=compiled"}},
        {"folded keys, last wins", R"({"HTPASSWDPATH":"a","htpasswdPath":"b","Port":9,"x":1})",
         {"RESULT path=b port=9 pattern=compiled"}},
        {"path used unchanged", R"({"htpasswdPath":"./data/../users.htpasswd","port":1})",
         {"RESULT path=./data/../users.htpasswd port=1 pattern=compiled"}},
        // Client entries: a wrong type is a decoding error; an entry that is no
        // address or prefix is a fatal line of its own, after the path's and
        // before the port default's.
        {"clients as text", R"({"htpasswdPath":"users.htpasswd","allowedClients":"10.0.0.0/8"})",
         {R"(RESULT failure: config.json 파싱 오류: cannot decode string into the string array field "allowedClients")"}},
        {"clients accepted", R"({"htpasswdPath":"users.htpasswd","port":1,"allowedClients":["10.0.0.0/8","::1"]})",
         {"RESULT path=users.htpasswd port=1 pattern=compiled"}},
        {"bad client entry", R"({"htpasswdPath":"users.htpasswd","allowedClients":["10.0.0.0/8","lan"]})",
         {"RESULT failure: config.json의 allowedClients 항목이 주소나 접두사가 아닙니다: \"lan\""}},
        {"host bits set", R"({"htpasswdPath":"users.htpasswd","port":1,"allowedClients":["192.0.2.1/24"]})",
         {"RESULT failure: config.json의 allowedClients 항목이 주소나 접두사가 아닙니다: \"192.0.2.1/24\""}},
        {"zone id", R"({"htpasswdPath":"users.htpasswd","port":1,"allowedClients":["fe80::1%eth0"]})",
         {"RESULT failure: config.json의 allowedClients 항목이 주소나 접두사가 아닙니다: \"fe80::1%eth0\""}},
        {"path line first", R"({"allowedClients":["lan"]})", {pathLine}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so a config.json from an earlier row cannot satisfy "missing
        // file".
        const TempDir dir;
        if (c.config) dir.write("config.json", *c.config);
        const Outcome outcome = loadIn(dir);
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(outcome.lines, c.lines);
    }
}

TEST(LoadConfig, DirectoryNamedConfigJsonCannotBeRead) {
    const TempDir dir;
    // Writing a file below config.json makes config.json itself a directory. Opening a directory
    // for reading succeeds on POSIX systems and the read then fails with EISDIR, which is why the
    // message says "read" and not "open".
    dir.write("config.json/inside", "{}");
    const Outcome outcome = loadIn(dir);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.lines,
              std::vector<std::string>{"RESULT failure: config.json 파일을 읽을 수 없습니다: read config.json: " + platform::errorText(EISDIR)});
}

TEST(LoadConfig, UnreadableFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their mode";
    const TempDir dir;
    dir.write("config.json", R"({"htpasswdPath":"users.htpasswd"})");
    // With mode 0 the open itself fails with EACCES. The test stops if chmod fails, since the file
    // would still be readable.
    ASSERT_EQ(::chmod((dir.path() / "config.json").c_str(), 0), 0);
    const Outcome outcome = loadIn(dir);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.lines,
              std::vector<std::string>{"RESULT failure: config.json 파일을 읽을 수 없습니다: open config.json: " + platform::errorText(EACCES)});
}

TEST(LoadConfig, LargeFileIsReadWhole) {
    // Longer than one read: the decisive key comes last.
    const TempDir dir;
    // The padding puts both keys behind more than 100000 bytes. A read that stopped early would
    // cut the JSON short and give a parse error instead of path=end. The port is set so that no
    // default-port line appears.
    dir.write("config.json", "{\"padding\":\"" + std::string(100000, 'p') + "\",\"htpasswdPath\":\"end\",\"port\":2}");
    const Outcome outcome = loadIn(dir);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"RESULT path=end port=2 pattern=compiled"});
}

TEST(LoadConfig, ReadsTheAllowListsIntoTheirCheckedForms) {
    // What the Host check and the accept loop consult, as loadConfig leaves
    // it: nothing reads the entries again after it.
    const auto verdicts = [](const ServerSettings& settings) {
        const auto client = boost::asio::ip::make_address("198.51.100.2");
        // Starts with a space because the text is appended directly after "pattern=compiled". Each
        // word shows one rule: "host" needs "Admin.Example.org." to match without regard to case
        // or the final dot, "below" needs ".corp.example" to cover a name under it, and "loopback"
        // must be yes even with no clients listed.
        return std::string(" host=") + (settings.AllowedHosts.allows("admin.example.org") ? "yes" : "no") +
               " below=" + (settings.AllowedHosts.allows("a.corp.example") ? "yes" : "no") +
               " client=" + (settings.AllowedClients.allows(client) ? "yes" : "no") +
               " loopback=" + (settings.AllowedClients.allows(boost::asio::ip::make_address("::1")) ? "yes" : "no");
    };
    const std::vector<LoadCase> cases = {
        {"none", R"({"htpasswdPath":"users.htpasswd","port":1})",
         {"RESULT path=users.htpasswd port=1 pattern=compiled host=no below=no client=no loopback=yes"}},
        {"both", R"({"htpasswdPath":"users.htpasswd","port":1,"allowedHosts":["Admin.Example.org.",".corp.example"],)"
                 R"("allowedClients":["198.51.100.0/30"]})",
         {"RESULT path=users.htpasswd port=1 pattern=compiled host=yes below=yes client=yes loopback=yes"}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        // Dereferenced without a check, so each row of this table must have a config.
        dir.write("config.json", *c.config);
        // Hands the verdicts to the child, where the settings exist; only their text comes back
        // through the RESULT line.
        const Outcome outcome = loadIn(dir, verdicts);
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(outcome.lines, c.lines);
    }
}

}  // namespace
}  // namespace quorvane::config
