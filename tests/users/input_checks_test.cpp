// The input checks of adding and removing, in their order, against the real
// service. A recording stand-in for htpasswd shows whether a request got as
// far as running the tool.

#include <string>

#include "users_service.hpp"

namespace quorvane::testing {
namespace {

// Three tables of requests, for adding users, for the characters of a password and for removing
// users, are run row by row against a freshly started service. Each test compares the reply, then
// looks at what the recording tool received, or that it did not run at all. The order of the
// checks shows in rows that break two rules at once, since the reply names the one that comes
// first. For adding, that order is the shape of the body, the name's pattern, empty fields, then
// lengths.
constexpr std::string_view invalidBody = "유효하지 않은 요청 본문입니다.";
constexpr std::string_view badPattern = "사용자 이름은 영문, 숫자, 하이픈, 언더스코어만 포함할 수 있습니다.";
constexpr std::string_view required = "사용자 이름과 비밀번호는 필수입니다.";
// The one confirmation among these texts. It is compared after messageBody has wrapped it, while
// the error texts get just a line feed.
constexpr std::string_view added = "사용자가 성공적으로 추가되었습니다.";
constexpr std::string_view nameTooLong = "사용자 이름은 255바이트를 넘을 수 없습니다.";
constexpr std::string_view passwordTooLong = "비밀번호는 255바이트를 넘을 수 없습니다.";
constexpr std::string_view cutsALine = "비밀번호에는 줄바꿈이나 NUL 문자를 쓸 수 없습니다.";
constexpr std::string_view notUnicode = "비밀번호에 유효하지 않은 유니코드 문자가 있습니다.";

// The string constructor repeats a single char, but the pieces here are longer: a Hangul syllable
// of three bytes or an escape of six characters. Zero times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The body is sent as it stands, so a row can hold text that is not JSON. The status also selects
// how the text is compared: 201 means a confirmation, anything else an error.
struct AddCase {
    const char* label;
    std::string body;
    int status;
    std::string_view text;  // the error text, or the confirmation
    friend void PrintTo(const AddCase& c, std::ostream* out) { *out << c.label; }
};

class AddInput : public UsersService, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddInput, IsCheckedInOrderBeforeTheToolRuns) {
    const AddCase& c = GetParam();
    startWithTool(recordingTool);
    const HttpReply reply = add(c.body);
    EXPECT_EQ(reply.status, c.status);
    // A 201 without a run of the tool would be a false success, so both are required together.
    if (c.status == 201) {
        EXPECT_EQ(reply.body, messageBody(c.text));
        EXPECT_TRUE(toolRan());
    } else {
        EXPECT_EQ(reply.body, std::string(c.text) + "\n");
        EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
        // This header keeps a browser from guessing another content type for the error text.
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
        EXPECT_FALSE(toolRan());
    }
    // Holds for both branches: refused input is the client's mistake and must not show up in the
    // log as an error.
    EXPECT_EQ(logCount("Error"), 0u) << service->stderrText();
}

// A null body and an empty object count as an empty name, so they fail the pattern rather than the
// body check. "required" therefore shows only with a valid name and no password. A name of 300
// letters with an empty password gets "required", so empty fields come before lengths; 300 dots
// get the pattern's text, so the pattern comes before both. Keys match in any letter case, and
// text after the first JSON value is ignored.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AddInput,
    ::testing::Values(
        AddCase{"empty_body", "", 400, invalidBody},
        AddCase{"not_json", "username=alice&password=pw", 400, invalidBody},
        AddCase{"array", R"([{"username":"alice","password":"pw"}])", 400, invalidBody},
        AddCase{"username_as_number", R"({"username":12,"password":"pw"})", 400, invalidBody},
        AddCase{"password_as_object", R"({"username":"alice","password":{}})", 400, invalidBody},
        AddCase{"null_body", "null", 400, badPattern},
        AddCase{"empty_object", "{}", 400, badPattern},
        AddCase{"empty_username", R"({"username":"","password":"pw"})", 400, badPattern},
        AddCase{"empty_username_and_password", R"({"username":"","password":""})", 400, badPattern},
        AddCase{"space", R"({"username":"a b","password":"pw"})", 400, badPattern},
        AddCase{"non_ascii_letter", R"({"username":"é","password":"pw"})", 400, badPattern},
        AddCase{"dot", R"({"username":"a.b","password":"pw"})", 400, badPattern},
        AddCase{"trailing_line_feed", R"({"username":"a\n","password":"pw"})", 400, badPattern},
        AddCase{"slash", R"({"username":"a/b","password":"pw"})", 400, badPattern},
        AddCase{"empty_password", R"({"username":"alice","password":""})", 400, required},
        AddCase{"absent_password", R"({"username":"alice"})", 400, required},
        AddCase{"null_password", R"({"username":"alice","password":null})", 400, required},
        AddCase{"single_hyphen", R"({"username":"-","password":"pw"})", 201, added},
        AddCase{"single_underscore", R"({"username":"_","password":"pw"})", 201, added},
        AddCase{"mixed", R"({"username":"Az09-_zA","password":"pw"})", 201, added},
        AddCase{"keys_in_other_case", R"({"UserName":"alice","PASSWORD":"pw"})", 201, added},
        AddCase{"trailing_text_ignored", R"({"username":"alice","password":"pw"}{"x")", 201, added},
        // htpasswd takes at most 255 bytes of name and of password; the
        // checks come after the pattern and the empty fields.
        AddCase{"name_of_255_bytes", R"({"username":")" + std::string(255, 'n') + R"(","password":"pw"})", 201, added},
        AddCase{"name_of_256_bytes", R"({"username":")" + std::string(256, 'n') + R"(","password":"pw"})", 400,
                nameTooLong},
        AddCase{"long_name_empty_password", R"({"username":")" + std::string(300, 'n') + R"(","password":""})", 400,
                required},
        AddCase{"long_name_outside_the_pattern", R"({"username":")" + std::string(300, '.') + R"(","password":"p"})",
                400, badPattern},
        AddCase{"password_of_255_bytes", R"({"username":"alice","password":")" + std::string(255, 'p') + "\"}", 201,
                added},
        AddCase{"password_of_256_bytes", R"({"username":"alice","password":")" + std::string(256, 'p') + "\"}", 400,
                passwordTooLong},
        // Bytes, not characters: 85 Hangul syllables are 255 bytes, 86 are 258.
        AddCase{"password_of_85_hangul", R"({"username":"alice","password":")" + repeated("비", 85) + "\"}", 201,
                added},
        AddCase{"password_of_86_hangul", R"({"username":"alice","password":")" + repeated("비", 86) + "\"}", 400,
                passwordTooLong},
        AddCase{"password_of_256_bytes_escaped", R"({"username":"alice","password":")" + repeated("\\u0041", 256) +
                "\"}", 400, passwordTooLong}),
    [](const auto& info) { return std::string(info.param.label); });

// htpasswd -i reads one line, so only the characters that end or cut a line
// are refused; each neighbour reaches the tool as it was sent. A password is
// stored exactly as sent or refused: one that is no valid Unicode text (a
// byte that is not UTF-8, an escaped lone surrogate) is refused, since
// repairing it would store another password.
struct PasswordCase {
    const char* label;
    // A raw literal such as a\tb holds a backslash and a t, which the service's JSON parser turns
    // into a tab. Rows with invalid bytes use ordinary literals, so the bytes themselves are sent.
    std::string password;  // as the JSON text holds it
    std::string received;  // what the tool reads; empty when the password is refused
    // Applies to refused rows that name no other text; rows with a received value ignore it. The
    // view points to a constant with static storage, so it stays valid for as long as the rows do.
    std::string_view refusal = cutsALine;
    friend void PrintTo(const PasswordCase& c, std::ostream* out) { *out << c.label; }
};

class PasswordCharacters : public UsersService, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordCharacters, AreStoredAsSentOrRefusedBeforeTheToolRuns) {
    const PasswordCase& c = GetParam();
    startWithTool(recordingTool);
    // The password is joined in without escaping, so the row alone decides what the parser sees. A
    // bare quote in a row would end the JSON string early.
    const HttpReply reply = add(R"({"username":"alice","password":")" + c.password + "\"}");
    // Empty can stand for a refusal because an empty password is never accepted, so no accepted
    // row could need it.
    if (c.received.empty()) {
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, std::string(c.refusal) + "\n");
        EXPECT_FALSE(toolRan());
    } else {
        EXPECT_EQ(reply.status, 201);
        // The whole input is compared, so a byte that was added, dropped or repaired fails the
        // test.
        EXPECT_EQ(dir.read("tool-stdin"), c.received);
    }
    EXPECT_EQ(logCount("Error"), 0u) << service->stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordCharacters,
    ::testing::Values(PasswordCase{"leading_nul", R"(\u0000a-long-and-strong-password)", ""},
                      PasswordCase{"inner_nul", R"(abc\u0000xyz)", ""},
                      PasswordCase{"trailing_line_feed", R"(secret\n)", ""},
                      PasswordCase{"inner_carriage_return", R"(sec\rret)", ""},
                      PasswordCase{"crlf", R"(secret\r\n)", ""},
                      PasswordCase{"tab", R"(a\tb)", "a\tb"},
                      PasswordCase{"vertical_tab", R"(a\u000bb)", "a\vb"},
                      PasswordCase{"form_feed", R"(a\fb)", "a\fb"},
                      PasswordCase{"unit_separator", R"(a\u001fb)", "a\x1f" "b"},
                      PasswordCase{"start_of_heading", R"(\u0001ab)", "\x01" "ab"},
                      PasswordCase{"next_line", R"(a\u0085b)", "a\u0085b"},
                      PasswordCase{"line_separator", R"(a\u2028b)", "a\u2028b"},
                      PasswordCase{"paragraph_separator", R"(a\u2029b)", "a\u2029b"},
                      PasswordCase{"invalid_byte", "a\xFF" "b", "", notUnicode},
                      PasswordCase{"stray_continuation_byte", "a\x80" "b", "", notUnicode},
                      PasswordCase{"sequence_cut_short", "a\xEC\x95", "", notUnicode},
                      PasswordCase{"overlong_slash", "a\xC0\xAF", "", notUnicode},
                      PasswordCase{"encoded_surrogate", "a\xED\xA0\x80" "b", "", notUnicode},
                      PasswordCase{"escaped_lone_high_surrogate", R"(a\ud800b)", "", notUnicode},
                      PasswordCase{"escaped_lone_low_surrogate", R"(a\udc00b)", "", notUnicode},
                      PasswordCase{"high_surrogate_then_a_letter", R"(\ud800\u0041)", "", notUnicode},
                      PasswordCase{"surrogates_in_reverse", R"(\udc00\ud800)", "", notUnicode},
                      PasswordCase{"hangul", "비밀번호", "비밀번호"},
                      PasswordCase{"escaped_hangul", R"(\ube44\ubc00)", "비밀"},
                      PasswordCase{"escaped_surrogate_pair", R"(a\ud83d\ude00b)", "a\xF0\x9F\x98\x80" "b"},
                      PasswordCase{"four_byte_character", "a\xF0\x9F\x98\x80" "b", "a\xF0\x9F\x98\x80" "b"},
                      PasswordCase{"replacement_character_sent_as_such", R"(a\ufffd)", "a\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.label); });

// One request line with its expected outcome. Method and target are plain strings, so a row can
// hold a lower-case method or percent escapes.
struct RemoveCase {
    const char* label;
    std::string method;
    std::string target;
    int status;
    std::string body;
    std::string toolArgs;  // what the tool received; empty when it must not run
    friend void PrintTo(const RemoveCase& c, std::ostream* out) { *out << c.label; }
};

class RemoveInput : public UsersService, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveInput, IsCheckedInOrderBeforeTheToolRuns) {
    const RemoveCase& c = GetParam();
    startWithTool(recordingTool);
    // The request is written by hand so that method and target reach the service exactly as the
    // row has them, with nothing encoded on the way.
    Connection connection(service->port());
    ASSERT_TRUE(connection.send(c.method + " " + c.target +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    // A reply to HEAD has no body even if its headers give a length, so the reader must be told
    // not to wait for one.
    const HttpReply reply = connection.read(c.method == "HEAD");
    EXPECT_EQ(reply.status, c.status);
    if (c.method != "HEAD") {
        EXPECT_EQ(reply.body, c.body);
    }
    // One comparison covers both outcomes: the exact arguments after a success, and an empty text
    // when the tool must not run.
    EXPECT_EQ(toolArgs(), c.toolArgs);
    EXPECT_EQ(logCount("Error"), 0u) << service->stderrText();
}

// These three already end in the line feed, unlike the constants for adding, because the test
// compares RemoveCase::body as it is.
const std::string notAllowed = "허용되지 않는 메소드입니다.\n";
const std::string noName = "사용자 이름을 지정해야 합니다.\n";
// Removing has its own text for a malformed name; adding answers the same kind of name with
// badPattern.
const std::string badName = "유효하지 않은 사용자 이름 형식입니다.\n";

// The method is checked first: GET on /api/users/ gets 405 although the name is missing, and POST
// on a.b gets 405 although the name is malformed. The name is decoded before it is checked, so
// %61lice removes alice, while a%2Fb becomes a/b and is refused. The final slash matters for
// DELETE: /api/users/ lacks a name and gets 400, but /api/users is the collection, which does not
// take that method, and gets 405.
INSTANTIATE_TEST_SUITE_P(
    Requests, RemoveInput,
    ::testing::Values(
        RemoveCase{"no_name", "DELETE", "/api/users/", 400, noName, ""},
        RemoveCase{"further_segment", "DELETE", "/api/users/a/b", 400, badName, ""},
        RemoveCase{"trailing_slash", "DELETE", "/api/users/alice/", 400, badName, ""},
        RemoveCase{"encoded_slash", "DELETE", "/api/users/a%2Fb", 400, badName, ""},
        RemoveCase{"dot", "DELETE", "/api/users/a.b", 400, badName, ""},
        RemoveCase{"encoded_space", "DELETE", "/api/users/a%20b", 400, badName, ""},
        RemoveCase{"encoded_letter_decoded", "DELETE", "/api/users/%61lice", 200,
                   "{\"message\":\"사용자 'alice'가 성공적으로 삭제되었습니다.\"}\n", "-D\nusers.htpasswd\nalice\n--\n"},
        RemoveCase{"hyphen", "DELETE", "/api/users/-", 200,
                   "{\"message\":\"사용자 '-'가 성공적으로 삭제되었습니다.\"}\n", "-D\nusers.htpasswd\n-\n--\n"},
        RemoveCase{"get", "GET", "/api/users/alice", 405, notAllowed, ""},
        RemoveCase{"post", "POST", "/api/users/alice", 405, notAllowed, ""},
        RemoveCase{"head", "HEAD", "/api/users/alice", 405, "", ""},
        RemoveCase{"put", "PUT", "/api/users/alice", 405, notAllowed, ""},
        RemoveCase{"lower_case_delete", "delete", "/api/users/alice", 405, notAllowed, ""},
        RemoveCase{"method_before_name", "GET", "/api/users/", 405, notAllowed, ""},
        RemoveCase{"method_before_pattern", "POST", "/api/users/a.b", 405, notAllowed, ""},
        RemoveCase{"collection_is_not_removal", "DELETE", "/api/users", 405, notAllowed, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvane::testing
