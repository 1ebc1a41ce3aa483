/*
 * Checks how a password-file line is cut down to its hash, and how that hash is sorted into a kind
 * by prefix, shape and length alone. Four full-length samples feed a table that uses them whole
 * and also cuts, extends or re-prefixes them, so many rejected rows sit one small edit away from
 * an accepted one. Two shorter tests fix the kinds' names, order and weakness, and where the hash
 * ends in a line. It is all string work, with no file or password check involved.
 */
#include "users/hash_kind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::users {
namespace {

// The rows below cut this by offset: the prefix fills 0 to 3, the cost 4 and 5, and a dollar sign
// 6. So substr(4) replaces the prefix and substr(7) keeps the 53 characters of salt and digest, 60
// in all.
const std::string bcrypt = "$2y$04$Ug778TS17ZwOZY0lsK9HS.P2do0obnPALjnb7z9WtoeVs9O0Oj6y.";  // htpasswd -B -C 4
const std::string sha512 =
    "$6$9wtICYmHXU28iBHz$Ng1mwjnVwC3fpfGQgFcWStRSeyArbOTafu8RRsMtKWEpQxSpmb7KzJvzZsAGAs84K4JjZrxUOxdsl8YCa9BtY1";
// The salt is already 16 characters, the longest accepted, so the row that adds an x to it has 17
// and must be unknown.
const std::string sha256 = "$5$FxrBWsRLLpav8vaV$gsT9TnAlcOThmUQPWc7ii1wZSLUySbsa8fsoSAHDaF2";
const std::string apr1 = "$apr1$18ioVF5L$Zs31NCn5hKj8ADy6xxANh/";

// Some rows keep the right length on purpose, so that only the faulty field can reject them.
// "$2y$5$" plus 53 characters plus "x" is 60 again, which leaves the one-digit cost as the fault;
// "+5", "-4" and " 5" would get past a lenient number parser.
TEST(HashKind, JudgedFromPrefixShapeAndLength) {
    const struct {
        // The hash field alone, without user name or colon.
        std::string hash;
        HashKind kind;
    } cases[] = {
        // What Debian's htpasswd writes for each of its options.
        {bcrypt, HashKind::bcrypt},
        {sha512, HashKind::sha512},
        {"$6$rounds=1000$uCor7RTOhvKaItXn$os4HYSbRdHhDKIKu20c21NvzmPbu/AjObPAAnITD5MPpr.ejN/6g1ntTLXmi8Xtt7.X5cfAfAVrpscGN1VITS/",
         HashKind::sha512},
        {sha256, HashKind::sha256},
        {"$5$rounds=1000$3b492GQtdRHdxt8N$XTM.mrAaSotYB3XY5VPZsdjaS7p89HRzVRJd63H8sw4", HashKind::sha256},
        {apr1, HashKind::md5},
        {"{SHA}GpHWL3ymc5liWkNopqtdSjuqYHM=", HashKind::sha1},
        {"lSEekbSYBQaDI", HashKind::crypt},
        {"pw", HashKind::plain},
        // bcrypt's other prefixes; its cost is two digits from 04 to 31.
        {"$2a$" + bcrypt.substr(4), HashKind::bcrypt},
        {"$2b$" + bcrypt.substr(4), HashKind::bcrypt},
        {"$2y$31$" + bcrypt.substr(7), HashKind::bcrypt},
        {"$2x$" + bcrypt.substr(4), HashKind::unknown},
        {"$2$" + bcrypt.substr(4), HashKind::unknown},
        {"$2y$03$" + bcrypt.substr(7), HashKind::unknown},
        {"$2y$32$" + bcrypt.substr(7), HashKind::unknown},
        {"$2y$5$" + bcrypt.substr(7) + "x", HashKind::unknown},
        {"$2y$+5$" + bcrypt.substr(7), HashKind::unknown},
        {"$2y$-4$" + bcrypt.substr(7), HashKind::unknown},
        {"$2y$ 5$" + bcrypt.substr(7), HashKind::unknown},
        {"$2y$04$" + bcrypt.substr(7, 52) + "!", HashKind::unknown},
        // Truncated (as a cut line or a pasted hash leaves it) or too long.
        {bcrypt.substr(0, 59), HashKind::unknown},
        {bcrypt + "a", HashKind::unknown},
        {sha512.substr(0, sha512.size() - 1), HashKind::unknown},
        {sha256 + "a", HashKind::unknown},
        {apr1.substr(0, apr1.size() - 1), HashKind::unknown},
        {"$apr1$18ioVF5L", HashKind::unknown},
        {"$apr1$", HashKind::unknown},
        {"{SHA}GpHWL3ymc5liWkNopqtdSjuqYHM", HashKind::unknown},
        {"{SHA}GpHWL3ymc5liWkNopqtdSjuqYH==", HashKind::unknown},
        {"{SHA}GpHWL3ymc5liWkNopqtdSjuq*HM=", HashKind::unknown},
        // Salts: 1 to 8 for MD5, at most 16 for the SHA-2 crypts (empty allowed).
        {"$1$abcdefgh$IQtUouv7y7Q9dRWkQEPCc.", HashKind::md5},
        {"$apr1$a$Zs31NCn5hKj8ADy6xxANh/", HashKind::md5},
        {"$apr1$$Zs31NCn5hKj8ADy6xxANh/", HashKind::unknown},
        {"$apr1$abcdefghi$Zs31NCn5hKj8ADy6xxANh/", HashKind::unknown},
        {"$6$ab$td.Yv18i64fuHSCSFfhcg9cvGN/q.1N72dPYEBvvVyQIQbX2mVX2dRrHRg.vLlqSchKS1d4urAkRbfv.vYLNE1", HashKind::sha512},
        {"$5$$gsT9TnAlcOThmUQPWc7ii1wZSLUySbsa8fsoSAHDaF2", HashKind::sha256},
        {"$5$FxrBWsRLLpav8vaVx$gsT9TnAlcOThmUQPWc7ii1wZSLUySbsa8fsoSAHDaF2", HashKind::unknown},
        {"$5$rounds=$FxrBWsRLLpav8vaV$gsT9TnAlcOThmUQPWc7ii1wZSLUySbsa8fsoSAHDaF2", HashKind::unknown},
        {"$apr1$rounds=1$a$Zs31NCn5hKj8ADy6xxANh/", HashKind::unknown},
        // crypt: exactly 13 characters of its alphabet; anything else plain.
        {"abcdefghijkl", HashKind::plain},
        {"abcdefghijklmn", HashKind::plain},
        {"abcdefghijk-m", HashKind::plain},
        {"./0123456789A", HashKind::crypt},
        {"correct horse battery staple", HashKind::plain},
        // Marked as a hash but of no form known here.
        {"", HashKind::unknown},
        {"*0", HashKind::unknown},
        {"!", HashKind::unknown},
        {"!$apr1$18ioVF5L$Zs31NCn5hKj8ADy6xxANh/", HashKind::unknown},
        {"$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$RdescudvJCsgt3ub+b+dWRWJTmaaJObG", HashKind::unknown},
        {"{SSHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=", HashKind::unknown},
        {"$y$j9T$salt$hash", HashKind::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hash);
        // Compared by name so that a mismatch prints two readable words. Two kinds sharing a name
        // would slip through here, but the next test lists every name.
        EXPECT_EQ(hashKindName(hashKindOf(c.hash)), hashKindName(c.kind));
    }
}

TEST(HashKind, NamesAndWeakness) {
    std::vector<std::string> names;
    std::vector<std::string> weak;
    for (const HashKind kind : allHashKinds) {
        names.emplace_back(hashKindName(kind));
        if (isWeakHashKind(kind)) weak.emplace_back(hashKindName(kind));
    }
    // Compares whole lists, so reordering allHashKinds fails as surely as renaming a kind.
    EXPECT_EQ(names, (std::vector<std::string>{"bcrypt", "sha512", "sha256", "md5", "sha1", "crypt", "plain", "unknown"}));
    // md5 and unknown are not weak, so a hash of no recognised form must not be counted among the
    // weak ones.
    EXPECT_EQ(weak, (std::vector<std::string>{"sha1", "crypt", "plain"}));
}

TEST(HashKind, TheHashOfALineEndsAtTheNextColon) {
    EXPECT_EQ(hashOfLine("alice:" + apr1), apr1);
    EXPECT_EQ(hashOfLine("alice:" + apr1 + ":comment"), apr1);
    EXPECT_EQ(hashOfLine("alice:"), "");
    // Without a colon there is no hash, the same empty result as for a line that ends at its
    // colon; the table above maps the empty string to unknown.
    EXPECT_EQ(hashOfLine("alice"), "");
    EXPECT_EQ(hashOfLine(":pw"), "pw");
    // The second colon directly follows the first, so the hash is empty and "b" must not be taken
    // for it.
    EXPECT_EQ(hashOfLine("a::b"), "");
}

}  // namespace
}  // namespace quorvane::users
