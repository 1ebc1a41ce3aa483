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
    friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.label; }
};

class DecodeAddUserRequest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeAddUserRequest, DecodesTheFirstValue) {
    const DecodeCase& c = GetParam();
    auto decoded = decodeAddUserRequest(c.body);
    ASSERT_EQ(decoded.ok(), c.ok) << (decoded.ok() ? std::string("decoded") : decoded.error());
    if (!c.ok) return;
    EXPECT_EQ(decoded->Username, c.username);
    EXPECT_EQ(decoded->Password, c.password);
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
                   "x\xEF\xBF\xBDy"},
        DecodeCase{"lone_surrogate_replaced", R"({"username":"a","password":"\ud800"})", true, "a",
                   "\xEF\xBF\xBD"},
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
