// The API answers only to Host names that are this machine's: a page whose
// own name was made to resolve here (DNS rebinding) is refused before
// anything is read or run, even when its browser calls it same-origin.

#include <string>
#include <vector>

#include "platform/network.hpp"
#include "staged_copies.hpp"
#include "users_service.hpp"

namespace quorvane::testing {
namespace {

constexpr std::string_view refusedText = "허용되지 않은 호스트 이름입니다. config.json의 allowedHosts에 추가하세요.\n";
constexpr std::string_view fileText = "alice:$apr1$abc$def\n";

// One request's headers with the verdict expected for them; the label goes into the test's name.
struct HostCase {
    std::string label;
    std::string host;  // "{port}" stands for the service's port
    bool allowed;
    Headers extra = {};  // more headers; "{port}" likewise
    // GoogleTest finds this by argument-dependent lookup and prints the label instead of the
    // struct's raw bytes.
    friend void PrintTo(const HostCase& c, std::ostream* out) { *out << c.label; }
};

std::string withPort(std::string text, int port) {
    // Each search restarts at the beginning, and the loop ends because digits cannot form a new
    // placeholder. With port 8080, "localhost:{port}" becomes "localhost:8080".
    for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
        text.replace(at, 6, std::to_string(port));
    }
    return text;
}

// GoogleTest calls this while registering tests, before any service exists, so the rows can hold
// only a placeholder for the port.
std::vector<HostCase> hostCases() {
    // The names are judged against the allowedHosts in SetUp. ".corp.example" covers corp.example
    // and names at any depth below it, but not evilcorp.example, which lacks the dot before the
    // suffix. "admin.example.org" has no leading dot, so it covers itself and not
    // x.admin.example.org. Letter case and a port make no difference.
    std::vector<HostCase> cases = {
        {"ipv4", "127.0.0.1", true},
        {"ipv4_with_port", "127.0.0.1:{port}", true},
        {"other_ipv4", "192.0.2.7:{port}", true},
        {"ipv6", "[::1]:{port}", true},
        {"localhost", "localhost:{port}", true},
        {"localhost_upper_case", "LocalHost", true},
        {"sub_localhost", "app.localhost:{port}", true},
        {"sub_localhost_mixed_case", "App.LOCALHOST.", true},
        {"listed_name", "admin.example.org:{port}", true},
        {"listed_name_other_case", "ADMIN.Example.org", true},
        {"listed_suffix_itself", "corp.example", true},
        {"listed_suffix_sub_name", "a.corp.example:{port}", true},
        {"listed_suffix_deeper_name", "x.y.corp.example", true},
        {"unlisted_name", "other.example:{port}", false},
        {"suffix_without_dot", "evilcorp.example", false},
        {"listed_name_below", "x.admin.example.org", false},
        {"rebinding_page",
         "rebind.example:{port}",
         false,
         {{"Origin", "http://rebind.example:{port}"}, {"Sec-Fetch-Site", "same-origin"}}},
    };
    // These rows depend on the machine running the tests, and there may be several with the same
    // label.
    for (const std::string& name : platform::machineHostNames()) {
        cases.push_back({"machine_name", name + ":{port}", true});
        // A name such as "build.example" must also be accepted as "build". Requiring dot > 0 keeps
        // a leading dot from producing an empty host.
        if (const auto dot = name.find('.'); dot != std::string::npos && dot > 0) {
            cases.push_back({"machine_name_without_domain", name.substr(0, dot), true});
        }
    }
    return cases;
}

class HostCheck : public UsersService, public ::testing::WithParamInterface<HostCase> {
protected:
    void SetUp() override {
        dir.write("users.htpasswd", std::string(fileText));
        writeTool("bin/htpasswd", recordingTool);
        // The PATH given to the service is the bin directory, so a lookup of htpasswd there finds
        // the recording tool.
        start(ServiceOptions{.configJson = R"({"htpasswdPath":"users.htpasswd","port":)" + std::string(kPortSlot) +
                                           R"(,"allowedHosts":["admin.example.org",".corp.example"]})",
                             .pathEnv = (dir.path() / "bin").string()});
    }

    // Needs a started service, since the port comes from it.
    Headers headers() const {
        Headers out{{"Host", withPort(GetParam().host, service->port())}};
        for (const auto& [name, value] : GetParam().extra) out.emplace_back(name, withPort(value, service->port()));
        return out;
    }

    // A refusal: the fixed text, nothing run, nothing changed, nothing logged.
    void expectRefused(const HttpReply& reply) {
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, refusedText);
        EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_FALSE(toolRan());
        // Comparing the bytes also catches a change made without the tool.
        EXPECT_EQ(dir.read("users.htpasswd"), fileText);
        EXPECT_EQ(service->stderrText().find("Error"), std::string::npos) << service->stderrText();
    }
};

TEST_P(HostCheck, Listing) {
    const HttpReply reply = list(headers());
    if (GetParam().allowed) {
        EXPECT_EQ(reply.status, 200);
        // The line feed sits in an ordinary literal because a raw one would hold a backslash and
        // an n.
        EXPECT_EQ(reply.body, R"([{"username":"alice"}])" "\n");
    } else {
        expectRefused(reply);
    }
}

TEST_P(HostCheck, HealthView) {
    const HttpReply reply = request(service->port(), "GET", "/api/password-file", {}, headers());
    if (GetParam().allowed) {
        EXPECT_EQ(reply.status, 200);
        // Only the beginning is compared; the one line of fileText gives the count 1.
        EXPECT_TRUE(reply.body.starts_with(R"({"entries":1,)")) << reply.body;
    } else {
        expectRefused(reply);
    }
}

TEST_P(HostCheck, Adding) {
    const HttpReply reply = add(R"({"username":"mallory","password":"pw"})", headers());
    if (GetParam().allowed) {
        EXPECT_EQ(reply.status, 201);
        // The password is absent from the arguments, as -i makes htpasswd read it from standard
        // input. The copy's path is replaced by a fixed text before comparing.
        EXPECT_EQ(namingStagedCopies(toolArgs()), "-i\n{copy of users.htpasswd}\nmallory\n--\n");
    } else {
        expectRefused(reply);
    }
}

TEST_P(HostCheck, Removing) {
    const HttpReply reply = remove("alice", headers());
    if (GetParam().allowed) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(namingStagedCopies(toolArgs()), "-D\n{copy of users.htpasswd}\nalice\n--\n");
    } else {
        expectRefused(reply);
    }
}

TEST_P(HostCheck, ThePageIsServedToAnyName) {
    const HttpReply reply = request(service->port(), "GET", "/", {}, headers());
    // No branch on allowed here: the refused names get the page too, since the check guards the
    // API.
    EXPECT_EQ(reply.status, 200);
}

// The index keeps test names unique when machine names repeat a label.
INSTANTIATE_TEST_SUITE_P(Hosts, HostCheck, ::testing::ValuesIn(hostCases()),
                         [](const auto& info) { return info.param.label + "_" + std::to_string(info.index); });

class HostCheckOrder : public UsersService {};

TEST_F(HostCheckOrder, TheMethodComesFirstAndTheSiteAfter) {
    startWithTool(recordingTool);
    // This request breaks two rules at once, so the answer tells which check came first.
    const Headers foreign = {{"Host", "rebind.example"}, {"Sec-Fetch-Site", "cross-site"}};
    const HttpReply wrongMethod = request(service->port(), "GET", "/api/users/alice", {}, foreign);
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.body, "허용되지 않는 메소드입니다.\n");
    EXPECT_EQ(request(service->port(), "PUT", "/api/users", {}, foreign).status, 405);

    // A foreign name and a foreign site: the name is what is reported.
    EXPECT_EQ(remove("alice", foreign).body, refusedText);
    EXPECT_EQ(add(R"({"username":"a","password":"b"})", foreign).body, refusedText);
    EXPECT_FALSE(toolRan());
}

TEST_F(HostCheckOrder, RefusedAddDoesNotAskForTheBody) {
    startWithTool(recordingTool);
    Connection connection(service->port());
    const std::string body = R"({"username":"alice","password":"pw"})";
    // Only the headers are sent, with the length announced. A service that waited for the body
    // would have no final reply to give.
    ASSERT_TRUE(connection.send("POST /api/users HTTP/1.1\r\nHost: rebind.example\r\nExpect: 100-continue\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    const HttpReply reply = connection.read();
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, refusedText);
    EXPECT_FALSE(toolRan());
}

TEST_F(HostCheckOrder, Http10WithoutHostPassesAndWithAForeignOneDoesNot) {
    dir.write("users.htpasswd", std::string(fileText));
    start();
    // HTTP/1.0 does not require a Host header, so its absence is no ground for refusal.
    Connection bare(service->port());
    ASSERT_TRUE(bare.send("GET /api/users HTTP/1.0\r\n\r\n"));
    const HttpReply listed = bare.read();
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, R"([{"username":"alice"}])" "\n");

    Connection foreign(service->port());
    ASSERT_TRUE(foreign.send("GET /api/users HTTP/1.0\r\nHost: rebind.example\r\n\r\n"));
    EXPECT_EQ(foreign.read().status, 403);
}

TEST_F(HostCheckOrder, AnAbsoluteTargetIsJudgedByItsAuthority) {
    dir.write("users.htpasswd", std::string(fileText));
    start();
    Connection connection(service->port());
    // In HTTP/1.1 the authority of an absolute target takes precedence over Host. The Host sent
    // here is an allowed one, so the 403 can only come from the target.
    ASSERT_TRUE(connection.send("GET http://rebind.example/api/users HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(connection.read().status, 403);
}

}  // namespace
}  // namespace quorvane::testing
