/*
 * Checks how a configured hash name and cost become htpasswd options and a log sentence, without
 * running htpasswd. One table drives checkHashChoice; an accepted choice goes on to hashOptions,
 * and a refused one must give its exact fatal line. The log sentence is tested apart, on
 * HashChoice values built by hand that never pass through the check.
 */
#include "config/password_hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::config {
namespace {

TEST(HashChoice, ValuesAreCheckedAndBecomeHtpasswdOptions) {
    const struct {
        // Absent and empty differ: nullopt falls back to md5, while "" is refused as an unknown
        // name.
        std::optional<std::string> hash;
        std::optional<std::int64_t> cost;
        std::vector<std::string> options;  // when accepted
        // The loop picks its branch by this text alone, so a row meant to be refused must carry
        // its message or it is tested as accepted.
        std::string error;                 // non-empty: refused with this fatal line
    } cases[] = {
        // Absent means md5, whose run keeps no option of its own.
        {std::nullopt, std::nullopt, {}, ""},
        {"md5", std::nullopt, {}, ""},
        {"bcrypt", std::nullopt, {"-B"}, ""},
        {"sha256", std::nullopt, {"-2"}, ""},
        {"sha512", std::nullopt, {"-5"}, ""},
        // The ends of each range.
        {"bcrypt", 4, {"-B", "-C", "4"}, ""},
        {"bcrypt", 17, {"-B", "-C", "17"}, ""},
        {"sha256", 1000, {"-2", "-r", "1000"}, ""},
        {"sha512", 999999999, {"-5", "-r", "999999999"}, ""},
        {"bcrypt", 3, {}, "config.json의 hashCost 값이 bcrypt의 범위(4~17)를 벗어났습니다: 3"},
        {"bcrypt", 18, {}, "config.json의 hashCost 값이 bcrypt의 범위(4~17)를 벗어났습니다: 18"},
        {"bcrypt", 5000, {}, "config.json의 hashCost 값이 bcrypt의 범위(4~17)를 벗어났습니다: 5000"},
        // htpasswd writes "*0", which no password matches, for rounds below 1,000.
        {"sha256", 999, {}, "config.json의 hashCost 값이 sha256의 범위(1000~999999999)를 벗어났습니다: 999"},
        {"sha512", 1000000000, {},
         "config.json의 hashCost 값이 sha512의 범위(1000~999999999)를 벗어났습니다: 1000000000"},
        {"sha512", -1, {}, "config.json의 hashCost 값이 sha512의 범위(1000~999999999)를 벗어났습니다: -1"},
        {"bcrypt", 0, {}, "config.json의 hashCost 값이 bcrypt의 범위(4~17)를 벗어났습니다: 0"},
        // A cost with md5, named or by default.
        {"md5", 10, {}, "config.json의 hashCost는 passwordHash가 md5일 때 쓸 수 없습니다: 10"},
        {std::nullopt, 10, {}, "config.json의 hashCost는 passwordHash가 md5일 때 쓸 수 없습니다: 10"},
        // Names are exact.
        {"BCRYPT", std::nullopt, {},
         "config.json의 passwordHash 값이 md5, bcrypt, sha256, sha512 중 하나가 아닙니다: \"BCRYPT\""},
        {"", std::nullopt, {}, "config.json의 passwordHash 값이 md5, bcrypt, sha256, sha512 중 하나가 아닙니다: \"\""},
        {"sha1", std::nullopt, {}, "config.json의 passwordHash 값이 md5, bcrypt, sha256, sha512 중 하나가 아닙니다: \"sha1\""},
        {" bcrypt", 10, {},
         "config.json의 passwordHash 값이 md5, bcrypt, sha256, sha512 중 하나가 아닙니다: \" bcrypt\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hash.value_or("(absent)") + " " + (c.cost ? std::to_string(*c.cost) : "(absent)"));
        const Result<HashChoice> checked = checkHashChoice(c.hash, c.cost);
        if (c.error.empty()) {
            // The assertion ends the whole test at the first wrong row, before a failed result
            // could be dereferenced below.
            ASSERT_TRUE(checked.ok()) << checked.error();
            EXPECT_EQ(hashOptions(*checked), c.options);
            // An absent cost must stay absent instead of turning into a number, since the start-up
            // line words the two differently.
            EXPECT_EQ(checked->Cost, c.cost);
        } else {
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

TEST(HashChoice, StartUpLineNamesTheHashAndItsCost) {
    // Empty braces give the default choice, which must read as md5 without a cost.
    EXPECT_EQ(hashChoiceLogLine({}), "New passwords are hashed with md5 (htpasswd's default, $apr1$)\n");
    EXPECT_EQ(hashChoiceLogLine({HashScheme::bcrypt, std::nullopt}),
              "New passwords are hashed with bcrypt at htpasswd's default cost\n");
    EXPECT_EQ(hashChoiceLogLine({HashScheme::bcrypt, 10}), "New passwords are hashed with bcrypt at cost 10\n");
    // The sha schemes count rounds, so their wording differs from bcrypt's "at cost 10".
    EXPECT_EQ(hashChoiceLogLine({HashScheme::sha512, 5000}), "New passwords are hashed with sha512 with rounds 5000\n");
}

}  // namespace
}  // namespace quorvane::config
