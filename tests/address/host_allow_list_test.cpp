// The Host names the API answers to: literals and localhost always, the
// machine's own names, and the configured names and suffixes.
#include "address/host_allow_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::address {
namespace {

TEST(HostAllowList, AllowsLocalNamesTheMachineAndTheConfiguredOnes) {
    const std::vector<std::string> configured = {"Admin.Example.ORG", ".corp.example", "trailing.example."};
    const std::vector<std::string> machine = {"Build-01.lan.example"};
    const HostAllowList list(configured, machine);
    const struct {
        std::string host;
        bool allowed;
    } cases[] = {
        // IP literals, with and without a port; IPv6 only in brackets.
        {"127.0.0.1", true},
        {"127.0.0.1:8000", true},
        {"10.1.2.3:80", true},
        {"127.0.0.1.", true},
        {"[::1]", true},
        {"[::1]:8000", true},
        {"[::ffff:127.0.0.1]:8000", true},
        {"[not-v6]:8000", false},
        {"::1", false},
        {"127.1", false},
        {"1.2.3.4.5", false},
        {"256.0.0.1", false},
        {"127.0.0.01", false},
        {"127.0.0.1.1", false},
        {"127..0.1", false},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"1e.0.0.1", false},
        // localhost and names below it, any letter case, one trailing dot.
        {"localhost", true},
        {"LOCALHOST:8000", true},
        {"localhost.:8000", true},
        {"app.localhost", true},
        {"Deep.Sub.LocalHost:1", true},
        {"localhost.example", false},
        {"notlocalhost", false},
        {"localhost..", false},
        // The machine's names, with and without the domain part.
        {"build-01.lan.example", true},
        {"BUILD-01:8000", true},
        {"build-01.lan", false},
        {"lan.example", false},
        // Configured exact names and suffixes.
        {"admin.example.org", true},
        {"ADMIN.example.org.:8000", true},
        {"x.admin.example.org", false},
        {"corp.example", true},
        {"a.corp.example", true},
        {"a.b.CORP.example:9", true},
        {"evilcorp.example", false},
        {"trailing.example", true},
        // Anything else, including what a rebinding page sends.
        {"rebind.example:8000", false},
        {"example.org", false},
        {"admin.example.org.evil", false},
        {"[::1", false},
        {"host:port", false},
        {"user@localhost", false},
        {"localhost/x", false},
        {":8000", false},
        // No name at all: HTTP/1.0 without Host.
        {"", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list.allows(c.host), c.allowed) << ::testing::PrintToString(c.host);
    }
}

TEST(HostAllowList, WithoutNamesOnlyLiteralsAndLocalhostPass) {
    const HostAllowList list({}, {});
    EXPECT_TRUE(list.allows("127.0.0.1:8000"));
    EXPECT_TRUE(list.allows("localhost"));
    EXPECT_FALSE(list.allows("anything.example"));
}

TEST(HostAllowList, DegenerateEntriesAllowNothingExtra) {
    const std::vector<std::string> configured = {"", ".", "..", "*"};
    const HostAllowList list(configured, std::vector<std::string>{""});
    for (const char* host : {"a", "a.", "a..", "x.example", "*.example"}) {
        EXPECT_FALSE(list.allows(host)) << host;
    }
    EXPECT_TRUE(list.allows("*"));  // listed as written, though no browser can send it
}

}  // namespace
}  // namespace quorvane::address
