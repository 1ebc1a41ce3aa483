// Writes sent by a browser on behalf of another site's page are refused
// before anything is read or run; reads and the service's own page pass.

#include <string>

#include "users_service.hpp"

namespace quorvane::testing {
namespace {

// The whole body of a refusal, final newline included. The tests compare it for equality, so a
// change of wording in the service has to be made here too.
constexpr std::string_view refusedText = "다른 출처에서 보낸 요청은 허용되지 않습니다.\n";

// One combination of browser headers and the verdict on a write that carries it.
struct SiteCase {
    const char* label;
    // Header values; "{host}" stands for the request's own Host.
    std::vector<std::pair<std::string, std::string>> headers;
    // Holds for adding and removing; the test of reads ignores it and expects success for the same
    // headers.
    bool refused;
    friend void PrintTo(const SiteCase& c, std::ostream* out) { *out << c.label; }
};

std::vector<std::pair<std::string, std::string>> withHost(const SiteCase& c, int port) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // A copy, because the case is shared by several tests and must keep its placeholder.
    auto headers = c.headers;
    for (auto& [name, value] : headers) {
        // Replaces the first placeholder in a value; 6 is the length of "{host}".
        if (const auto at = value.find("{host}"); at != std::string::npos) value.replace(at, 6, host);
    }
    // Given explicitly so that Host and a matching Origin are built from the same string.
    headers.emplace_back("Host", host);
    return headers;
}

// Where both headers are present, Sec-Fetch-Site decides: same-origin passes despite a foreign
// Origin, and cross-site is refused despite a matching one. Origin counts when it stands alone,
// and its port matters: port 1 on the same address is another origin. A request with neither
// header passes.
const auto siteCases = ::testing::Values(
    SiteCase{"neither_header", {}, false},
    SiteCase{"same_origin", {{"Sec-Fetch-Site", "same-origin"}}, false},
    SiteCase{"typed_by_the_user", {{"Sec-Fetch-Site", "none"}}, false},
    SiteCase{"matching_origin", {{"Origin", "http://{host}"}}, false},
    SiteCase{"same_origin_wins_over_origin", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://other.example"}},
             false},
    SiteCase{"cross_site", {{"Sec-Fetch-Site", "cross-site"}}, true},
    SiteCase{"same_site", {{"Sec-Fetch-Site", "same-site"}}, true},
    SiteCase{"cross_site_with_matching_origin", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://{host}"}}, true},
    SiteCase{"foreign_origin", {{"Origin", "http://evil.example"}}, true},
    SiteCase{"other_port", {{"Origin", "http://127.0.0.1:1"}}, true},
    SiteCase{"null_origin", {{"Origin", "null"}}, true});

// Three tests share the eleven cases, which makes 33 runs.
class CrossSiteWrite : public UsersService, public ::testing::WithParamInterface<SiteCase> {};

TEST_P(CrossSiteWrite, AddIsRefusedOnlyFromAnotherOrigin) {
    startWithTool(recordingTool);
    const HttpReply reply = add(R"({"username":"alice","password":"pw"})", withHost(GetParam(), service->port()));
    if (GetParam().refused) {
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, refusedText);
        EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
        // The status alone would not show that the refusal came before the tool was started.
        EXPECT_FALSE(toolRan());
    } else {
        EXPECT_EQ(reply.status, 201);
        EXPECT_TRUE(toolRan());
    }
    // Checked for both outcomes: a refusal must not be logged as an error either.
    EXPECT_EQ(logCount("Error"), 0u) << service->stderrText();
}

TEST_P(CrossSiteWrite, RemoveIsRefusedOnlyFromAnotherOrigin) {
    startWithTool(recordingTool);
    const HttpReply reply = remove("alice", withHost(GetParam(), service->port()));
    if (GetParam().refused) {
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, refusedText);
        EXPECT_FALSE(toolRan());
    } else {
        EXPECT_EQ(reply.status, 200);
        // The recording has one argument per line and a "--" line at the end of the run.
        EXPECT_EQ(toolArgs(), "-D\nusers.htpasswd\nalice\n--\n");
    }
    EXPECT_EQ(logCount("Error"), 0u) << service->stderrText();
}

// The file holds a user so that the listing's body can be compared as well, which a bare 200 would
// not prove correct.
TEST_P(CrossSiteWrite, ReadsAreNeverRefused) {
    dir.write("users.htpasswd", "alice:x\n");
    start();
    const auto headers = withHost(GetParam(), service->port());
    const HttpReply listed = request(service->port(), "GET", "/api/users", {}, headers);
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, R"([{"username":"alice"}])" "\n");
    EXPECT_EQ(request(service->port(), "GET", "/", {}, headers).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Sites, CrossSiteWrite, siteCases, [](const auto& info) { return std::string(info.param.label); });

class CrossSite : public UsersService {};

TEST_F(CrossSite, RefusedAddChangesNothingInTheFile) {
    dir.write("users.htpasswd", "alice:$apr1$abc$def\n");
    start();
    const HttpReply reply = add(R"({"username":"bob","password":"pw"})", {{"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(reply.status, 403);
    // Compared byte for byte, so even a rewrite that kept the same user but changed the line would
    // be noticed.
    EXPECT_EQ(dir.read("users.htpasswd"), "alice:$apr1$abc$def\n");
    EXPECT_EQ(list().body, R"([{"username":"alice"}])" "\n");
}

// Sends the header block and deliberately never the body. A service that waited for the announced
// bytes would leave read() to run into its timeout.
TEST_F(CrossSite, RefusedAddDoesNotAskForTheBody) {
    startWithTool(recordingTool);
    Connection connection(service->port());
    const std::string body = R"({"username":"alice","password":"pw"})";
    ASSERT_TRUE(connection.send("POST /api/users HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                                "Expect: 100-continue\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n"));
    // No "100 Continue" first: the refusal is the first and only answer.
    const HttpReply reply = connection.read();
    // read() hands back interim replies like others, so a "100 Continue" sent first would show up
    // here as status 100.
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, refusedText);
    EXPECT_FALSE(toolRan());
}

// A cross-site header on a method this path does not accept: the answer is 405, not 403.
TEST_F(CrossSite, MethodIsCheckedBeforeTheOrigin) {
    startWithTool(recordingTool);
    const HttpReply reply =
        request(service->port(), "GET", "/api/users/alice", {}, {{"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, "허용되지 않는 메소드입니다.\n");
}

}  // namespace
}  // namespace quorvane::testing
