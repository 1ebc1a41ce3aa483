// Adding and removing users through the real htpasswd (Debian apache2-utils).

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "debian_htpasswd.hpp"
#include "users_service.hpp"

namespace quorvane::testing {
namespace {

// True when the password file holds `name` with `password`.
bool passwordMatches(const TempDir& dir, std::string_view file, std::string_view name, std::string_view password) {
    // With -v the tool verifies instead of writing, and -b takes the password from the command
    // line. Every other exit status, such as for a wrong password or an unknown name, counts as no
    // match.
    return runHtpasswd({"-vb", (dir.path() / file).string(), std::string(name), std::string(password)}) == 0;
}

// SetUp leaves the service unstarted, so that a test can change or remove the password file before
// it calls start().
class RealHtpasswd : public UsersService {
protected:
    void SetUp() override {
        // With -n the result is printed and no file is touched, so this only finds out whether the
        // tool runs. A skip in SetUp also keeps the test body from running.
        if (runHtpasswd({"-nb", "probe", "probe"}) != 0) GTEST_SKIP() << "htpasswd is not installed";
        // The file has to exist, even if empty: without -c the tool refuses to create it.
        dir.write("users.htpasswd", "");
    }
};

TEST_F(RealHtpasswd, AddedUserIsListed) {
    start();
    const HttpReply added = addUser("alice", "secret");
    EXPECT_EQ(added.status, 201);
    EXPECT_EQ(added.body, messageBody("사용자가 성공적으로 추가되었습니다."));
    EXPECT_EQ(added.header("Content-Type"), "text/plain; charset=utf-8");
    // The stored entry is checked by the tool itself, independently of what the service replies.
    EXPECT_TRUE(passwordMatches(dir, "users.htpasswd", "alice", "secret"));

    const HttpReply listed = list();
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, R"([{"username":"alice"}])" "\n");
}

// A listing kept while the file was unchanged gives way to the service's own change.
TEST_F(RealHtpasswd, UserAddedAfterListingsOfASettledFileIsListedAtOnce) {
    dir.write("users.htpasswd", "bob:x\n");
    // A listing is kept only when the file last changed at least a second before the scan, so 1.3
    // seconds make this one eligible. Without the wait nothing would be kept, and the later checks
    // could not catch a stale reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    start();
    EXPECT_EQ(list().body, R"([{"username":"bob"}])" "\n");
    // The repeat can be answered from the kept listing, which the following add must then
    // displace.
    EXPECT_EQ(list().body, R"([{"username":"bob"}])" "\n");
    ASSERT_EQ(addUser("alice", "secret").status, 201);
    // The order is that of the file: the new user's line comes after bob's.
    EXPECT_EQ(list().body, R"([{"username":"bob"},{"username":"alice"}])" "\n");
    ASSERT_EQ(remove("bob").status, 200);
    EXPECT_EQ(list().body, R"([{"username":"alice"}])" "\n");
}

TEST_F(RealHtpasswd, AddingAnExistingUserChangesItsPassword) {
    start();
    ASSERT_EQ(addUser("alice", "first").status, 201);
    const std::string before = dir.read("users.htpasswd");

    const HttpReply again = addUser("alice", "second");
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(again.body, messageBody("사용자가 성공적으로 추가되었습니다."));
    EXPECT_NE(dir.read("users.htpasswd"), before);
    EXPECT_TRUE(passwordMatches(dir, "users.htpasswd", "alice", "second"));
    // The old password must stop working, and the single entry listed below shows that the line
    // was replaced, not joined by a second one.
    EXPECT_FALSE(passwordMatches(dir, "users.htpasswd", "alice", "first"));
    EXPECT_EQ(list().body, R"([{"username":"alice"}])" "\n");
}

TEST_F(RealHtpasswd, RemovedUserIsNoLongerListed) {
    start();
    ASSERT_EQ(addUser("alice", "a").status, 201);
    // A second user shows that removal takes out one line and leaves the rest.
    ASSERT_EQ(addUser("bob", "b").status, 201);

    const HttpReply removed = remove("alice");
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, messageBody("사용자 'alice'가 성공적으로 삭제되었습니다."));
    EXPECT_EQ(removed.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(list().body, R"([{"username":"bob"}])" "\n");
}

TEST_F(RealHtpasswd, RemovingAnUnknownUserIsNotFound) {
    // Debian's htpasswd says "User carol not found" and still exits 0.
    start();
    ASSERT_EQ(addUser("alice", "a").status, 201);
    const std::string before = dir.read("users.htpasswd");

    const HttpReply reply = remove("carol");
    // As the tool exits 0 here, a service going by the exit status alone would answer 200.
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "사용자 'carol'를 찾을 수 없습니다.\n");
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(dir.read("users.htpasswd"), before);
    EXPECT_EQ(logCount("Error executing"), 0u) << service->stderrText();
}

TEST_F(RealHtpasswd, PasswordReachesTheToolUnchanged) {
    start();
    // Double spaces, both kinds of quotes, a backslash and Hangul are what a shell or a rebuilt
    // command line would be likely to alter. In the raw literal \b stays two characters.
    const std::string password = R"(two  words "double" 'single' \back 비밀번호)";
    ASSERT_EQ(addUser("alice", password).status, 201);
    EXPECT_TRUE(passwordMatches(dir, "users.htpasswd", "alice", password));
    // This is what would be left if the spaces were collapsed and the text cut at the first quote.
    EXPECT_FALSE(passwordMatches(dir, "users.htpasswd", "alice", "two words"));
}

TEST_F(RealHtpasswd, PathWithSpacesIsOneArgument) {
    dir.write("my users/pass file.htpasswd", "");
    startWithPath("my users/pass file.htpasswd");
    ASSERT_EQ(addUser("alice", "pw").status, 201);
    EXPECT_TRUE(passwordMatches(dir, "my users/pass file.htpasswd", "alice", "pw"));
    EXPECT_EQ(list().body, R"([{"username":"alice"}])" "\n");
    EXPECT_EQ(remove("alice").status, 200);
    EXPECT_EQ(list().body, "[]\n");
}

TEST_F(RealHtpasswd, MissingFileIsNotCreatedAndTheToolsTextIsQuoted) {
    // SetUp created the file, so it is taken away again before the service starts.
    std::filesystem::remove(dir.path() / "users.htpasswd");
    start();
    const HttpReply reply = addUser("alice", "pw");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "사용자 추가 실패: htpasswd: cannot modify file users.htpasswd; use '-c' to create it\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "users.htpasswd"));
    // The exit status goes to the log, while the reply carries only the tool's text.
    EXPECT_EQ(logCount("Error executing htpasswd -i: exit status 1, Output: htpasswd: cannot modify file"), 1u)
        << service->stderrText();
}

// The tool's own limits, each edge from both sides: 255 bytes of password
// are stored, 256 refused before the run; a name of 255 bytes passes the
// service's check but makes a line too long for the tool (exit status 5),
// answered 400 with its text; 256 bytes are refused before the run.
TEST_F(RealHtpasswd, LengthEdgesOfNamesAndPasswords) {
    QUORVANE_SKIP_ON_WINDOWS("the limits are Debian's htpasswd's; the Windows build runs a stand-in without them");
    start();
    // The four cases share one service and one file, and only the first may store anything. In
    // each, the other field is short and valid, so a single length decides the result.
    const struct {
        const char* label;
        std::string name, password;
        int status;
        std::string body;
    } cases[] = {
        {"password of 255 bytes", "alice", std::string(255, 'p'), 201,
         messageBody("사용자가 성공적으로 추가되었습니다.")},
        {"password of 256 bytes", "bob", std::string(256, 'p'), 400, "비밀번호는 255바이트를 넘을 수 없습니다.\n"},
        {"name of 255 bytes", std::string(255, 'n'), "pw", 400, "사용자 추가 실패: htpasswd: resultant record too long\n"},
        {"name of 256 bytes", std::string(256, 'n'), "pw", 400, "사용자 이름은 255바이트를 넘을 수 없습니다.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // EXPECT rather than ASSERT below lets the remaining cases run after a failure, and the
        // trace names the one that failed.
        const HttpReply reply = addUser(c.name, c.password);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    // Verifying all 255 bytes and listing alice alone shows that no refused case left a trace in
    // the file.
    EXPECT_TRUE(passwordMatches(dir, "users.htpasswd", "alice", std::string(255, 'p')));
    EXPECT_EQ(list().body, R"([{"username":"alice"}])" "\n");
}

}  // namespace
}  // namespace quorvane::testing
