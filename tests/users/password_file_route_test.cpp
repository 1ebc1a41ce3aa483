// GET "/api/password-file" against the real service: the report, the
// methods, the listing's failures, and the password-file lock.

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "users_service.hpp"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

// The report counts an entry with this hash under "bcrypt", and an entry with apr1 below under
// "md5".
const std::string bcrypt = "$2y$04$Ug778TS17ZwOZY0lsK9HS.P2do0obnPALjnb7z9WtoeVs9O0Oj6y.";
const std::string apr1 = "$apr1$18ioVF5L$Zs31NCn5hKj8ADy6xxANh/";

class PasswordFileRoute : public UsersService {
protected:
    // The keys are pasted into the JSON object right after the port, so a non-empty value must
    // begin with a comma, as in ,"hashCost":10. Without pathEnv, nullopt is passed on in the
    // options.
    void startWith(const std::string& keys, std::optional<std::string> pathEnv = {}) {
        start(ServiceOptions{.configJson = R"({"htpasswdPath":"users.htpasswd","port":)" + std::string(quorvane::testing::kPortSlot) + keys + "}",
                             .pathEnv = std::move(pathEnv)});
    }
    // The port is read from the running service at the time of the call, so startWith must come
    // first.
    HttpReply health(const std::string& method = "GET", Headers headers = {}) {
        return request(service->port(), method, "/api/password-file", {}, std::move(headers));
    }
};

TEST_F(PasswordFileRoute, ReportsTheFileAsJsonForGetAndHead) {
    // Seven lines carry text. The two alice lines, bob and carol make entries 4. The comment and
    // the blank line count nowhere, and "broken", having no colon, is the one unreadable line. Of
    // alice's two entries just the crypt one is listed as weak, since the md5 one is not reported
    // as such.
    dir.write("users.htpasswd", "alice:" + apr1 + "\r\nbob:" + bcrypt + "\n\n#x\nbroken\ncarol:{SHA}GpHWL3ymc5liWkNopqtdSjuqYHM=\n"
                                "alice:lSEekbSYBQaDI\n");
    startWith(R"(,"passwordHash":"bcrypt","hashCost":10)");
    const HttpReply reply = health();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body,
              R"({"entries":4,"hashes":{"bcrypt":1,"sha512":0,"sha256":0,"md5":1,"sha1":1,"crypt":1,"plain":0,"unknown":0},)"
              R"("weak":[{"username":"carol","hash":"sha1"},{"username":"alice","hash":"crypt"}],)"
              R"("duplicates":[{"username":"alice","entries":2}],"unreadableLines":1,)"
              R"("newPasswords":{"hash":"bcrypt","cost":10},"changes":{"way":"rename","reason":null}})" "\n");

    // HEAD must announce the length of the body GET would send. The sizes can be compared because
    // the file does not change between the two requests.
    const HttpReply head = health("HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(reply.body.size()));
    EXPECT_EQ(logCount("Error"), 0u) << service->stderrText();
}

TEST_F(PasswordFileRoute, OtherMethodsAre405AsOnTheListing) {
    dir.write("users.htpasswd", "alice:" + apr1 + "\n");
    // With the recording tool as the htpasswd on PATH, toolRan below can show that a refused
    // method started no change.
    writeTool("bin/htpasswd", recordingTool);
    startWith("", (dir.path() / "bin").string());
    // HTTP method names are case-sensitive, so "get" and "head" are refused like any unsupported
    // method.
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "get", "head"}) {
        SCOPED_TRACE(method);
        const HttpReply reply = health(method);
        EXPECT_EQ(reply.status, 405);
        EXPECT_EQ(reply.body, "허용되지 않는 메소드입니다.\n");  // "head" is not HEAD: it has a body
        EXPECT_EQ(reply.header("Allow"), std::nullopt);
    }
    EXPECT_FALSE(toolRan());
    EXPECT_EQ(dir.read("users.htpasswd"), "alice:" + apr1 + "\n");
}

TEST_F(PasswordFileRoute, MissingFileReportsNothingAndWhyChangesRunInPlace) {
    // No password file is written first, so the counts are zero and the change way is "in place".
    // The sha512 setting comes without a cost, which the report shows as null.
    startWith(R"(,"passwordHash":"sha512")");
    const HttpReply reply = health();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body,
              R"({"entries":0,"hashes":{"bcrypt":0,"sha512":0,"sha256":0,"md5":0,"sha1":0,"crypt":0,"plain":0,"unknown":0},)"
              R"("weak":[],"duplicates":[],"unreadableLines":0,"newPasswords":{"hash":"sha512","cost":null},)"
              R"("changes":{"way":"in place","reason":"the file does not exist"}})" "\n");
}

TEST_F(PasswordFileRoute, FailsWithTheListingsTextsAndLogLines) {
    // The middle line is 65536 bytes, one more than the scanner takes. The good entries on both
    // sides must not lead to a partial report.
    dir.write("users.htpasswd", "alice:x\n" + std::string(65536, 'a') + "\nbob:y\n");
    startWith("");
    const HttpReply reply = health();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "사용자 파일을 스캔할 수 없습니다.\n");
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    // The count covers the service's whole log, so the second failing request below brings it to
    // 2.
    EXPECT_EQ(logCount("Error scanning .htpasswd file: line scanner: token too long\n"), 1u) << service->stderrText();

    // The same file past 8 MiB is read in parts, and fails all the same.
    std::string big;
    while (big.size() < 9 * 1024 * 1024) big += "user" + std::to_string(big.size()) + ":" + apr1 + "\n";
    // Each name holds the text's size so far, which keeps the names distinct. The overlong line
    // comes last, behind at least 9 MiB of good entries.
    dir.write("users.htpasswd", big + std::string(65536, 'a') + "\n");
    EXPECT_EQ(health().status, 500);
    EXPECT_EQ(logCount("Error scanning .htpasswd file: line scanner: token too long\n"), 2u) << service->stderrText();
}

TEST_F(PasswordFileRoute, OpenFailureIsTheListingsError) {
    QUORVANE_SKIP_ON_WINDOWS("on Windows a file in place of a folder is a path not found");
    expectOpenFailureThroughAFile([this] { return health(); });
}

TEST_F(PasswordFileRoute, WaitsForAChangeThatHoldsTheFile) {
    QUORVANE_SKIP_ON_WINDOWS("the stand-in tool is a shell script");
    dir.write("users.htpasswd", "alice:" + apr1 + "\n");
    // Adds its name with a plain-text password once told to go.
    writeTool("bin/htpasswd",
              "#!/bin/sh\n: > started\nwhile [ ! -e go ]; do sleep 0.01; done\n/bin/cat > /dev/null\n"
              "printf '%s:plain\\n' \"$3\" >> \"$2\"\n");
    // The tool is called with -i, the file and the name, so in the script $2 is the file and $3 is
    // the name.
    startWith("", (dir.path() / "bin").string());

    // The request gets no answer until the tool ends, and the tool waits for the file "go", so it
    // needs a thread of its own.
    auto added = std::async(std::launch::async, [&] { return addUser("eve", "pw"); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The report must be asked for after the tool has begun. Otherwise it could get in ahead of
    // the change and the wait below would prove nothing.
    while (!std::filesystem::exists(dir.path() / "started") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "started"));

    auto report = std::async(std::launch::async, [&] { return health(); });
    // Still waiting behind the change (a report made now would count one
    // entry).
    EXPECT_EQ(report.wait_for(300ms), std::future_status::timeout);
    // Creating "go" ends the tool's loop. It then appends eve, and the report can go ahead.
    dir.write("go", "");
    EXPECT_EQ(added.get().status, 201);
    const HttpReply after = report.get();
    EXPECT_EQ(after.status, 200);
    // Two entries, alice and eve, show that the report was made after the change. Eve's password
    // is stored as plain text, so she is the one weak entry.
    EXPECT_NE(after.body.find(R"({"entries":2,)"), std::string::npos) << after.body;
    EXPECT_NE(after.body.find(R"("weak":[{"username":"eve","hash":"plain"}])"), std::string::npos) << after.body;
}

}  // namespace
}  // namespace quorvane::testing
