/*
 * Feeds raw request bodies to decodeAddUserRequest and compares what comes back with a table. A
 * row holds the body, whether decoding must succeed and, for a success, the two strings and the
 * repair flag expected. One parameterized test judges the rows, and a row's label becomes part of
 * the test's name, so labels must stay unique and hold just letters, digits and underscores.
 */
#include "users/add_user_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::users {
namespace {

struct DecodeCase {
    const char* label;
    std::string body;
    bool ok;
    std::string username;
    std::string password;
    // Defaults to false so that rows about other rules can leave it out.
    bool passwordRepaired = false;
    // GoogleTest finds this through argument-dependent lookup and prints the label, where it would
    // otherwise dump the object's bytes.
    friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.label; }
};

class DecodeAddUserRequest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeAddUserRequest, DecodesTheFirstValue) {
    const DecodeCase& c = GetParam();
    auto decoded = decodeAddUserRequest(c.body);
    // An assertion, not an expectation: when a row expects success and decoding fails, the test
    // must end here, before decoded is dereferenced below. The message asks for error() just when
    // there is one.
    ASSERT_EQ(decoded.ok(), c.ok) << (decoded.ok() ? std::string("decoded") : decoded.error());
    // A rejected body has no value to look at, so the empty strings in such rows are placeholders
    // that are not compared.
    if (!c.ok) return;
    EXPECT_EQ(decoded->Username, c.username);
    EXPECT_EQ(decoded->Password, c.password);
    EXPECT_EQ(decoded->PasswordRepaired, c.passwordRepaired);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeAddUserRequest,
    ::testing::Values(
        DecodeCase{"both_fields", R"({"username":"alice","password":"pw"})", true, "alice", "pw"},
        DecodeCase{"null_body_gives_empty_fields", "null", true, "", ""},
        DecodeCase{"empty_object", "{}", true, "", ""},
        DecodeCase{"null_members_leave_fields_empty", R"({"username":null,"password":null})", true, "", ""},
        DecodeCase{"keys_fold_case", R"({"USERNAME":"a","PassWord":"p"})", true, "a", "p"},
        DecodeCase{"last_match_wins", R"({"username":"a","Username":"b"})", true, "b", ""},
        DecodeCase{"null_after_value_changes_nothing", R"({"username":"a","username":null})", true, "a", ""},
        DecodeCase{"other_keys_ignored", R"({"x":[1,{"y":2}],"username":"a","password":"p"})", true, "a", "p"},
        DecodeCase{"trailing_text_not_looked_at", R"({"username":"a","password":"p"} garbage{)", true, "a", "p"},
        DecodeCase{"invalid_utf8_replaced", "{\"username\":\"a\",\"password\":\"x\xFFy\"}", true, "a",
                   "x\xEF\xBF\xBDy", true},
        DecodeCase{"lone_surrogate_replaced", R"({"username":"a","password":"\ud800"})", true, "a",
                   "\xEF\xBF\xBD", true},
        // A name is repaired as before, each invalid byte or lone surrogate
        // one U+FFFD, and says nothing about the password.
        DecodeCase{"name_repaired", "{\"username\":\"\xED\xA0\x80\\udc00\",\"password\":\"p\"}", true,
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "p", false},
        DecodeCase{"replacement_character_sent_is_no_repair", R"({"username":"a","password":"\ufffd"})", true, "a",
                   "\xEF\xBF\xBD", false},
        DecodeCase{"surrogate_pair_is_no_repair", R"({"username":"a","password":"\ud83d\ude00"})", true, "a",
                   "\xF0\x9F\x98\x80", false},
        DecodeCase{"repair_of_an_earlier_value_forgotten",
                   "{\"password\":\"\xFF\",\"password\":\"ok\"}", true, "", "ok", false},
        DecodeCase{"empty_body", "", false, "", ""},
        DecodeCase{"white_space_only", " \n", false, "", ""},
        DecodeCase{"not_json", "username=alice", false, "", ""},
        DecodeCase{"cut_short", R"({"username":"a")", false, "", ""},
        DecodeCase{"array", R"([{"username":"a"}])", false, "", ""},
        DecodeCase{"string", R"("alice")", false, "", ""},
        DecodeCase{"username_number", R"({"username":1,"password":"p"})", false, "", ""},
        DecodeCase{"password_boolean", R"({"username":"a","password":true})", false, "", ""},
        DecodeCase{"folded_key_of_wrong_type", R"({"username":"a","USERNAME":[]})", false, "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvane::users
