// The health view's report, built from a text by the same steps the route
// takes: the tallies of one scan or of parts, the search for repeated
// names, the report.

#include "users/password_file_health.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "failing_positional_source.hpp"
#include "support/text_source.hpp"

namespace quorvane::users {
namespace {

using testing::TextAtSource;
using testing::TextSource;

const HealthSettings md5Renamed{config::HashChoice{}, ChangeWay{"rename", std::nullopt}};

// The report for `text` read in `parts` parts (one: one scan in order),
// or "failure: " and the scan's failure text.
std::string reportOf(const std::string& text, std::size_t parts, const HealthSettings& settings = md5Renamed,
                     const PositionalSource* at = nullptr) {
    const TextAtSource textAt(text, 7);
    auto file = std::shared_ptr<const PositionalSource>(at != nullptr ? at : &textAt, [](const PositionalSource*) {});
    TextSource stream(text, 5);
    boost::asio::io_context context;
    std::optional<std::string> report;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            auto tallied = co_await tallyPasswordFile(file, stream, text.size(), parts);
            if (!tallied) {
                report = "failure: " + tallied.error();
                co_return;
            }
            auto tallies = std::make_shared<const std::vector<PasswordFileTally>>(std::move(*tallied));
            const std::vector<DuplicateName> duplicates = co_await findDuplicateNames(tallies, parts > 1);
            report = healthReport(*tallies, duplicates, settings);
        },
        boost::asio::detached);
    context.run();
    return report.value_or("not finished");
}

const std::string bcrypt = "$2y$04$Ug778TS17ZwOZY0lsK9HS.P2do0obnPALjnb7z9WtoeVs9O0Oj6y.";
const std::string apr1 = "$apr1$18ioVF5L$Zs31NCn5hKj8ADy6xxANh/";
const std::string sha1 = "{SHA}GpHWL3ymc5liWkNopqtdSjuqYHM=";

// Repeated names (one of them weak once), blank lines, a comment, lines no
// web server reads (no ":", an empty name), Windows line endings, a last
// line without a line feed, and names the JSON writer must escape.
const std::string mixedFile = "alice:" + apr1 + "\n"
                              "bob:" + bcrypt + "\r\n"
                              "\n"
                              "# comment:" + sha1 + "\n"
                              "carol:lSEekbSYBQaDI\n"
                              "alice:" + sha1 + "\n"
                              "no colon here\n"
                              ":" + apr1 + "\n"
                              "\r\n"
                              " bob:secret\n"
                              "bob:" + bcrypt + ":extra field\n"
                              "a<b>&:*0\n"
                              "<x>&:pw\n"
                              "alice:$2y$04$cut";

const std::string mixedReport =
    R"({"entries":9,)"
    R"("hashes":{"bcrypt":2,"sha512":0,"sha256":0,"md5":1,"sha1":1,"crypt":1,"plain":2,"unknown":2},)"
    R"("weak":[{"username":"carol","hash":"crypt"},{"username":"alice","hash":"sha1"},)"
    R"({"username":" bob","hash":"plain"},{"username":"\u003cx\u003e\u0026","hash":"plain"}],)"
    R"("duplicates":[{"username":"alice","entries":3},{"username":"bob","entries":2}],)"
    R"("unreadableLines":2,)"
    R"("newPasswords":{"hash":"md5","cost":null},"changes":{"way":"rename","reason":null}})";

TEST(PasswordFileHealth, CountsKindsWeakHashesRepeatsAndUnreadableLines) {
    EXPECT_EQ(reportOf(mixedFile, 1), mixedReport);
    // The same in parts, whose cuts fall inside lines and split the
    // repeats of a name between parts.
    for (const std::size_t parts : {2u, 3u, 4u, 7u}) {
        SCOPED_TRACE(parts);
        EXPECT_EQ(reportOf(mixedFile, parts), mixedReport);
    }
}

TEST(PasswordFileHealth, TheReportHoldsNoPartOfAnyHash) {
    const std::string report = reportOf(mixedFile, 1);
    for (const std::string& piece : {std::string("Ug778TS17"), std::string("18ioVF5L"), std::string("GpHWL3"),
                                     std::string("lSEek"), std::string("secret"), std::string("$2y$"),
                                     std::string("cut"), std::string("extra")}) {
        EXPECT_EQ(report.find(piece), std::string::npos) << piece;
    }
}

TEST(PasswordFileHealth, EmptyAndMissingFilesReportNothingFound) {
    const std::string none =
        R"({"entries":0,"hashes":{"bcrypt":0,"sha512":0,"sha256":0,"md5":0,"sha1":0,"crypt":0,"plain":0,"unknown":0},)"
        R"("weak":[],"duplicates":[],"unreadableLines":0,)"
        R"("newPasswords":{"hash":"md5","cost":null},"changes":{"way":"rename","reason":null}})";
    EXPECT_EQ(reportOf("", 1), none);
    EXPECT_EQ(reportOf("# only a comment\n\n\r\n", 1), none);
    EXPECT_EQ(healthReport({}, {}, md5Renamed), none);
}

TEST(PasswordFileHealth, SaysHowNewPasswordsAreHashedAndHowChangesAreMade) {
    const struct {
        HealthSettings settings;
        std::string tail;
    } cases[] = {
        {{{config::HashScheme::bcrypt, 10}, {"rename", std::nullopt}},
         R"("newPasswords":{"hash":"bcrypt","cost":10},"changes":{"way":"rename","reason":null}})"},
        {{{config::HashScheme::sha512, std::nullopt}, {"write-back", "it has 2 hard links"}},
         R"("newPasswords":{"hash":"sha512","cost":null},"changes":{"way":"write-back","reason":"it has 2 hard links"}})"},
        {{{config::HashScheme::sha256, 5000}, {"in place", "the file does not exist"}},
         R"("newPasswords":{"hash":"sha256","cost":5000},)"
         R"("changes":{"way":"in place","reason":"the file does not exist"}})"},
    };
    for (const auto& c : cases) {
        const std::string report = healthReport({}, {}, c.settings);
        EXPECT_TRUE(report.ends_with(c.tail)) << report;
    }
}

TEST(PasswordFileHealth, FailsAsTheListingFails) {
    // A line of 64 KiB, in one scan and in parts.
    const std::string longLine = "a:" + std::string(maxLineBuffer, 'x') + "\n";
    EXPECT_EQ(reportOf("alice:x\n" + longLine, 1), "failure: " + std::string(lineTooLongText));
    EXPECT_EQ(reportOf("alice:x\n" + longLine + "bob:y\n", 3), "failure: " + std::string(lineTooLongText));
    // The longest line allowed is counted.
    EXPECT_NE(reportOf("a:" + std::string(maxLineBuffer - 3, 'x') + "\n", 1).find(R"("entries":1,)"),
              std::string::npos);
    // A read failure in a later part.
    const std::string text = "alice:x\nbob:y\ncarol:z\n";
    const FailingFrom failing(text, 12);
    EXPECT_EQ(reportOf(text, 2, md5Renamed, &failing), "failure: read users.htpasswd: input/output error");
}

TEST(PasswordFileHealth, ManyRepeatsAcrossManyParts) {
    // 30,000 names, every tenth name written three times, far apart.
    std::string text;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10'000; ++i) {
            if (round == 0 || i % 10 == 0) text += "user" + std::to_string(i) + ":" + apr1 + "\n";
            if (round == 0) text += "other" + std::to_string(i) + ":" + bcrypt + "\n";
        }
    }
    std::string expected = R"("duplicates":[)";
    std::vector<std::string> names;
    for (int i = 0; i < 10'000; i += 10) names.push_back("user" + std::to_string(i));
    std::sort(names.begin(), names.end());
    for (std::size_t k = 0; k < names.size(); ++k)
        expected += (k ? "," : "") + std::string(R"({"username":")") + names[k] + R"(","entries":3})";
    expected += "]";
    for (const std::size_t parts : {1u, 4u}) {
        SCOPED_TRACE(parts);
        const std::string report = reportOf(text, parts);
        EXPECT_NE(report.find(R"({"entries":22000,)"), std::string::npos) << report.substr(0, 200);
        EXPECT_NE(report.find(expected), std::string::npos);
    }
}

}  // namespace
}  // namespace quorvane::users
