/*
 * Keeps one table of hash schemes, from which the check, the htpasswd options and the name in the
 * log line are all taken. checkHashChoice turns the two config values into a HashChoice.
 * hashOptions and hashChoiceLogLine then use that choice without checking it again, so one built
 * elsewhere must already keep the same rules.
 */
#include "config/password_hash.hpp"

#include <array>

namespace quorvane::config {

namespace {

struct HashRule {
    HashScheme scheme;
    std::string_view name;
    std::string_view option;      // htpasswd's option choosing the hash
    std::string_view costOption;  // and the one for its cost
    std::int64_t minCost;
    std::int64_t maxCost;
};

// The ranges htpasswd itself accepts: bcrypt's -C 4 to 17 (htpasswd stops
// at 17, beyond which one add takes many seconds), the SHA-2 crypts' -r as
// crypt(3) takes them.
constexpr std::array<HashRule, 4> rules = {{
    {HashScheme::md5, "md5", "", "", 0, 0},
    {HashScheme::bcrypt, "bcrypt", "-B", "-C", 4, 17},
    {HashScheme::sha256, "sha256", "-2", "-r", 1000, 999999999},
    {HashScheme::sha512, "sha512", "-5", "-r", 1000, 999999999},
}};

// Returns a reference into the constant table, so it stays valid. A scheme without a row falls
// back to the first, which must therefore remain md5.
const HashRule& ruleOf(HashScheme scheme) {
    for (const HashRule& rule : rules)
        if (rule.scheme == scheme) return rule;
    return rules[0];
}

}  // namespace

std::string_view passwordHashName(HashScheme scheme) { return ruleOf(scheme).name; }

Result<HashChoice> checkHashChoice(const std::optional<std::string>& name, std::optional<std::int64_t> cost) {
    HashChoice choice;
    if (name) {
        const HashRule* found = nullptr;
        // Names are compared exactly, so "MD5" is refused.
        for (const HashRule& rule : rules)
            if (rule.name == *name) found = &rule;
        if (found == nullptr)
            return failure("config.json의 passwordHash 값이 md5, bcrypt, sha256, sha512 중 하나가 아닙니다: \"" + *name +
                           "\"");
        choice.Scheme = found->scheme;
    }
    if (!cost) return choice;
    const HashRule& rule = ruleOf(choice.Scheme);
    // Tested before the range, because md5's row of 0 to 0 would let a cost of 0 through.
    if (choice.Scheme == HashScheme::md5)
        return failure("config.json의 hashCost는 passwordHash가 md5일 때 쓸 수 없습니다: " + std::to_string(*cost));
    // Both ends are allowed: bcrypt takes 4 and 17 but not 3 or 18.
    if (*cost < rule.minCost || *cost > rule.maxCost)
        return failure("config.json의 hashCost 값이 " + std::string(rule.name) + "의 범위(" +
                       std::to_string(rule.minCost) + "~" + std::to_string(rule.maxCost) + ")를 벗어났습니다: " +
                       std::to_string(*cost));
    choice.Cost = cost;
    return choice;
}

std::vector<std::string> hashOptions(const HashChoice& choice) {
    const HashRule& rule = ruleOf(choice.Scheme);
    std::vector<std::string> options;
    if (rule.option.empty()) return options;
    options.emplace_back(rule.option);
    // Option and number are separate elements: sha256 with 5000 rounds gives "-2", "-r", "5000".
    if (choice.Cost) {
        options.emplace_back(rule.costOption);
        options.push_back(std::to_string(*choice.Cost));
    }
    return options;
}

std::string hashChoiceLogLine(const HashChoice& choice) {
    std::string line = "New passwords are hashed with " + std::string(passwordHashName(choice.Scheme));
    // md5 leaves here, so the unit below only has to tell bcrypt from the SHA-2 schemes.
    if (choice.Scheme == HashScheme::md5) return line + " (htpasswd's default, $apr1$)\n";
    if (!choice.Cost) return line + " at htpasswd's default cost\n";
    const char* unit = choice.Scheme == HashScheme::bcrypt ? " at cost " : " with rounds ";
    return line + unit + std::to_string(*choice.Cost) + "\n";
}

}  // namespace quorvane::config
