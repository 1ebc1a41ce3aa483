// The user handlers in process: a context around a temporary password file,
// its own lock and a stand-in htpasswd on PATH, no service binary. The
// black-box tests beside this one prove the same handlers behind the route
// table; these show what each decision rests on.

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "config/username_pattern.hpp"
#include "lock_probe.hpp"
#include "platform/signals.hpp"
#include "scoped_path.hpp"
#include "staged_copies.hpp"
#include "support/service.hpp"
#include "users/handlers.hpp"

namespace quorvane::users {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A request body held in memory, handed out in one piece.
class TextBody final : public http::BodyReader {
public:
    explicit TextBody(std::string text) : text_(std::move(text)) {}
    asio::awaitable<Result<std::size_t>> readSome(std::span<char> buffer) override {
        const std::size_t n = std::min(buffer.size(), text_.size() - at_);
        text_.copy(buffer.data(), n, at_);
        at_ += n;
        co_return n;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

using Handler = std::function<asio::awaitable<void>(const HandlerContext&, http::Response&, http::Request&)>;

// One handler call on an io_context of its own, started by start() and
// driven by the test: poll() runs what is ready, finish() runs to the end.
class Call {
public:
    Call(Handler handler, std::string method, std::string path, std::string body = {})
        : handler_(std::move(handler)), body_(std::move(body)) {
        request_.method = std::move(method);
        request_.path = std::move(path);
        request_.target = request_.rawPath = request_.path;
        request_.host = "localhost:8000";
        request_.headers.set("Host", request_.host);
        request_.body = &body_;
    }

    void start(const HandlerContext& context) {
        asio::co_spawn(
            io_,
            [this, &context]() -> asio::awaitable<void> {
                co_await handler_(context, response_, request_);
                finished_ = true;
            },
            asio::detached);
    }
    void poll() {
        io_.restart();
        io_.poll();
    }
    const http::Response& finish() {
        io_.restart();
        io_.run();
        EXPECT_TRUE(finished_);
        return response_;
    }
    bool finished() const { return finished_; }

private:
    Handler handler_;
    TextBody body_;
    http::Request request_;
    http::Response response_;
    asio::io_context io_;
    bool finished_ = false;
};

// Records each run's arguments (one a line, "--" after each run) and its
// standard input beside the password file, then prints `output` and exits
// with `status`.
std::string stubTool(const fs::path& dir, std::string_view output = "", int status = 0) {
    const std::string d = dir.string();
    return "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$@\" -- >> '" + d + "/tool-args'\n/bin/cat > '" + d +
           "/tool-stdin'\nprintf '%s' '" + std::string(output) + "'\nexit " + std::to_string(status) + "\n";
}

class Handlers : public ::testing::Test {
protected:
    Handlers() {
        platform::ignoreBrokenPipe();  // as main does: a tool that stops reading must not end the tests
        fs::create_directories(dir.path() / "bin");
        path.set((dir.path() / "bin").string());
        writeTool(stubTool(dir.path()));
    }

    void writeTool(const std::string& script) {
        dir.write("bin/htpasswd", script);
        fs::permissions(dir.path() / "bin/htpasswd", fs::perms(0755));
    }
    const http::Response& call(Call& call) {
        call.start(context);
        return call.finish();
    }

    testing::TempDir dir;
    testing::ScopedPath path;
    const std::string file = (dir.path() / "users.htpasswd").string();
    HandlerContext context{file, std::make_shared<PasswordFileLock>(), config::compileUsernamePattern()};
};

// The body a response holds in memory, whether in pieces (a listing) or whole.
std::string bodyText(const http::Response& response) {
    std::string joined;
    for (const auto& piece : http::memoryBody(response)) joined += piece;
    return joined;
}

std::string message(std::string_view text) { return R"({"message":")" + std::string(text) + "\"}\n"; }

// The health view of a file of plain-text entries, changes staged, md5 for
// new passwords.
std::string healthOfPlainEntries(const std::vector<std::string>& names) {
    std::string weak;
    for (const std::string& name : names) {
        if (!weak.empty()) weak += ",";
        weak += R"({"username":")" + name + R"(","hash":"plain"})";
    }
    return R"({"entries":)" + std::to_string(names.size()) +
           R"(,"hashes":{"bcrypt":0,"sha512":0,"sha256":0,"md5":0,"sha1":0,"crypt":0,"plain":)" +
           std::to_string(names.size()) + R"(,"unknown":0},"weak":[)" + weak +
           R"(],"duplicates":[],"unreadableLines":0,"newPasswords":{"hash":"md5","cost":null},)"
           R"("changes":{"way":"rename","reason":null}})" "\n";
}
std::string healthOfTwoPlainEntries(const std::string& a, const std::string& b) { return healthOfPlainEntries({a, b}); }
std::string healthOfOnePlainEntry(const std::string& a) { return healthOfPlainEntries({a}); }

struct CallCase {
    const char* label;
    Handler handler;
    const char* method;
    const char* path;
    std::string body;
    std::string toolOutput;
    int toolStatus;
    int status;
    std::string replyBody;
    std::string toolArgs;  // {file} for the staged copy of the context's file; "" when the tool must not run
};

TEST_F(Handlers, WorkOnTheContextsFileAndReleaseItsLockOnEveryPath) {
    dir.write("users.htpasswd", "alice:x\nbob:y\n");
    const CallCase cases[] = {
        {"listing", getUsers, "GET", "/api/users", "", "", 0, 200,
         R"([{"username":"alice"},{"username":"bob"}])" "\n", ""},
        {"health view", getPasswordFile, "GET", "/api/password-file", "", "", 0, 200,
         healthOfTwoPlainEntries("alice", "bob"), ""},
        {"add", addUser, "POST", "/api/users", R"({"username":"carol","password":"pw"})", "", 0, 201,
         message("사용자가 성공적으로 추가되었습니다."), "-i\n{file}\ncarol\n--\n"},
        {"add refused by the pattern", addUser, "POST", "/api/users", R"({"username":"a.b","password":"pw"})", "", 0, 400,
         "사용자 이름은 영문, 숫자, 하이픈, 언더스코어만 포함할 수 있습니다.\n", ""},
        {"add the tool fails", addUser, "POST", "/api/users", R"({"username":"carol","password":"pw"})",
         " cannot modify \n", 3, 500, "사용자 추가 실패: cannot modify\n", "-i\n{file}\ncarol\n--\n"},
        {"removal", handleDeleteUser, "DELETE", "/api/users/bob", "", "", 0, 200,
         message("사용자 'bob'가 성공적으로 삭제되었습니다."), "-D\n{file}\nbob\n--\n"},
        {"removal of a name the tool does not find", handleDeleteUser, "DELETE", "/api/users/ghost", "",
         "User ghost not found\n", 0, 404, "사용자 'ghost'를 찾을 수 없습니다.\n", "-D\n{file}\nghost\n--\n"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(dir.path() / "tool-args");
        writeTool(stubTool(dir.path(), c.toolOutput, c.toolStatus));
        Call handlerCall(c.handler, c.method, c.path, c.body);
        const http::Response& response = call(handlerCall);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(bodyText(response), c.replyBody);
        // The tool works on a staged copy beside the file.
        std::string expectedArgs = c.toolArgs;
        const std::string copy = (dir.path() / "{copy of users.htpasswd}").string();
        if (const auto at = expectedArgs.find("{file}"); at != std::string::npos) expectedArgs.replace(at, 6, copy);
        EXPECT_EQ(testing::namingStagedCopies(dir.read("tool-args")), expectedArgs);
        EXPECT_TRUE(lockIsFree(*context.Lock));
    }
}

// A listing of a file last changed over a second before is kept: the next
// listing sends the very same bytes, not a copy, with the same headers. Each
// change the service makes drops it, whatever the tool answered, even one
// that left the file as it was.
TEST_F(Handlers, KeepTheListingOfASettledFileUntilTheirOwnChange) {
    const std::string listed = R"([{"username":"alice"},{"username":"bob"}])" "\n";
    struct ChangeCase {
        const char* label;
        Handler handler;
        const char* method;
        const char* path;
        const char* body;
        const char* toolOutput;
        int toolStatus;
        int status;
    };
    const ChangeCase cases[] = {
        {"add", addUser, "POST", "/api/users", R"({"username":"carol","password":"pw"})", "", 0, 201},
        {"add the tool fails", addUser, "POST", "/api/users", R"({"username":"carol","password":"pw"})", "no", 3, 500},
        {"removal", handleDeleteUser, "DELETE", "/api/users/bob", "", "", 0, 200},
        {"removal of a name the tool does not find", handleDeleteUser, "DELETE", "/api/users/ghost", "",
         "User ghost not found\n", 0, 404},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.label);
        dir.write("users.htpasswd", "alice:x\nbob:y\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        Call first(getUsers, "GET", "/api/users");
        const http::Response& firstReply = call(first);
        Call second(getUsers, "GET", "/api/users");
        const http::Response& secondReply = call(second);
        EXPECT_EQ(bodyText(firstReply), listed);
        EXPECT_EQ(bodyText(secondReply), listed);
        EXPECT_EQ(secondReply.headers.get("Content-Type"), "application/json");
        ASSERT_NE(firstReply.sharedPieces, nullptr);
        EXPECT_EQ(secondReply.sharedPieces, firstReply.sharedPieces);
        // Held by the two replies and the kept listing.
        EXPECT_EQ(firstReply.sharedPieces.use_count(), 3);

        writeTool(stubTool(dir.path(), c.toolOutput, c.toolStatus));
        Call change(c.handler, c.method, c.path, c.body);
        EXPECT_EQ(call(change).status, c.status);
        EXPECT_EQ(firstReply.sharedPieces.use_count(), 2);
    }
}

TEST_F(Handlers, WaitForTheContextsLockBeforeTouchingTheFile) {
    const struct {
        const char* label;
        Handler handler;
        const char* method;
        const char* path;
        std::string body;
        std::string replyBody;  // what the call answers once the lock is free
    } cases[] = {
        {"listing", getUsers, "GET", "/api/users", "", R"([{"username":"late"}])" "\n"},
        // One that opened the file early would report no entries.
        {"health view", getPasswordFile, "GET", "/api/password-file", "", healthOfOnePlainEntry("late")},
        {"add", addUser, "POST", "/api/users", R"({"username":"alice","password":"pw"})",
         message("사용자가 성공적으로 추가되었습니다.")},
        {"removal", handleDeleteUser, "DELETE", "/api/users/alice", "",
         message("사용자 'alice'가 성공적으로 삭제되었습니다.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(dir.path() / "tool-args");
        std::filesystem::remove(dir.path() / "users.htpasswd");

        // The lock is taken by someone else first.
        std::optional<PasswordFileLock::Guard> holder;
        asio::io_context other;
        asio::co_spawn(
            other, [&]() -> asio::awaitable<void> { holder.emplace(co_await context.Lock->acquire()); },
            asio::detached);
        other.run();
        ASSERT_TRUE(holder && holder->holds());

        Call waiting(c.handler, c.method, c.path, c.body);
        waiting.start(context);
        waiting.poll();
        EXPECT_FALSE(waiting.finished());
        EXPECT_FALSE(fs::exists(dir.path() / "tool-args"));

        // Written while the call waits: a listing that opened the file early
        // would answer "[]".
        dir.write("users.htpasswd", "late:x\n");
        holder.reset();
        EXPECT_EQ(bodyText(waiting.finish()), c.replyBody);
        EXPECT_TRUE(lockIsFree(*context.Lock));
    }
}

TEST_F(Handlers, AddAsksForTheContextsHashBeforeThePath) {
    dir.write("users.htpasswd", "alice:x\n");
    const struct {
        config::HashChoice hash;
        std::string options;  // between "-i" and the path
    } cases[] = {
        {{}, ""},
        {{config::HashScheme::bcrypt, std::nullopt}, "-B\n"},
        {{config::HashScheme::bcrypt, 10}, "-B\n-C\n10\n"},
        {{config::HashScheme::sha256, 1000}, "-2\n-r\n1000\n"},
        {{config::HashScheme::sha512, std::nullopt}, "-5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::filesystem::remove(dir.path() / "tool-args");
        writeTool(stubTool(dir.path(), "", 0));
        context.NewPasswordHash = c.hash;
        Call add(addUser, "POST", "/api/users", R"({"username":"carol","password":"pw"})");
        EXPECT_EQ(call(add).status, 201);
        const std::string copy = (dir.path() / "{copy of users.htpasswd}").string();
        EXPECT_EQ(testing::namingStagedCopies(dir.read("tool-args")), "-i\n" + c.options + copy + "\ncarol\n--\n");
        EXPECT_EQ(dir.read("tool-stdin"), "pw");
    }
}

TEST_F(Handlers, CheckNamesAgainstTheContextsPattern) {
    context.UsernamePattern = std::make_shared<const re2::RE2>("^x$");
    Call add(addUser, "POST", "/api/users", R"({"username":"alice","password":"pw"})");
    EXPECT_EQ(call(add).status, 400);
    Call removal(handleDeleteUser, "DELETE", "/api/users/alice");
    EXPECT_EQ(bodyText(call(removal)), "유효하지 않은 사용자 이름 형식입니다.\n");
    Call allowed(handleDeleteUser, "DELETE", "/api/users/x");
    EXPECT_EQ(call(allowed).status, 200);
    EXPECT_EQ(dir.read("tool-args"), "-D\n" + file + "\nx\n--\n");
}

TEST(HandlerContext, TakesTheSettingsAsCheckedAroundTheCallersLock) {
    config::ServerSettings settings;
    settings.HtpasswdPath = "./data/../users.htpasswd";
    settings.UsernamePattern = std::make_shared<const re2::RE2>("^x$");
    const std::vector<std::string> configured = {"admin.example.org"};
    settings.AllowedHosts = address::HostAllowList(configured, {});
    settings.NewPasswordHash = config::HashChoice{config::HashScheme::bcrypt, 12};
    const auto lock = std::make_shared<PasswordFileLock>();

    const HandlerContext context = makeHandlerContext(settings, lock);
    EXPECT_EQ(context.HtpasswdPath, "./data/../users.htpasswd");
    EXPECT_EQ(context.Lock, lock);
    EXPECT_EQ(context.UsernamePattern, settings.UsernamePattern);
    EXPECT_TRUE(context.AllowedHosts.allows("admin.example.org"));
    EXPECT_FALSE(context.AllowedHosts.allows("other.example.org"));
    EXPECT_EQ(context.NewPasswordHash.Scheme, config::HashScheme::bcrypt);
    EXPECT_EQ(context.NewPasswordHash.Cost, 12);
    ASSERT_NE(context.KeptReply, nullptr);
}

}  // namespace
}  // namespace quorvane::users
