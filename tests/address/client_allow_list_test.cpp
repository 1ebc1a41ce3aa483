// Which peers the service answers: loopback always, then the configured
// addresses and prefixes, IPv4 peers also in their mapped IPv6 form.
#include "address/client_allow_list.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorvane::address {
namespace {

// make_address throws on text that is no address, so a mistyped peer in a table fails the test
// instead of passing as a refused one.
boost::asio::ip::address address(const std::string& text) { return boost::asio::ip::make_address(text); }

// Builds a list from entries that must all be accepted. A refused entry is reported with its text
// and the rest are still added; EXPECT is used because ASSERT cannot stand in a function that
// returns a value.
ClientAllowList listOf(const std::vector<std::string>& entries) {
    ClientAllowList list;
    for (const std::string& entry : entries) EXPECT_TRUE(list.add(entry)) << entry;
    return list;
}

// One row of the table: the entries of a list, with peers it must allow and peers it must refuse.
// `name` becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct Verdicts {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::string> allowed;
    std::vector<std::string> refused;
};

// Shown by its name in test listings, not as bytes.
void PrintTo(const Verdicts& verdicts, std::ostream* out) { *out << verdicts.name; }

class ClientAllowListVerdicts : public ::testing::TestWithParam<Verdicts> {};

// Both groups of peers are asked of the same list, so a row shows where a network ends as well as
// what it covers.
TEST_P(ClientAllowListVerdicts, AllowsExactlyItsNetworksAndLoopback) {
    const Verdicts& c = GetParam();
    const ClientAllowList list = listOf(c.entries);
    for (const std::string& peer : c.allowed) EXPECT_TRUE(list.allows(address(peer))) << peer;
    for (const std::string& peer : c.refused) EXPECT_FALSE(list.allows(address(peer))) << peer;
}

// Loopback in each form a socket reports it, whatever the list holds.
const std::vector<std::string> loopback = {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1", "::ffff:127.8.9.10"};

INSTANTIATE_TEST_SUITE_P(
    Table, ClientAllowListVerdicts,
    ::testing::Values(
        Verdicts{"empty",
                 {},
                 loopback,
                 {"128.0.0.1", "126.255.255.255", "10.0.0.1", "::2", "::ffff:10.0.0.1", "::127.0.0.1",
                  "fe80::1", "0.0.0.0", "::"}},
        Verdicts{"ipv4_address",
                 {"192.0.2.7"},
                 {"192.0.2.7", "::ffff:192.0.2.7", "127.0.0.1"},
                 {"192.0.2.6", "192.0.2.8", "::192.0.2.7", "::ffff:192.0.2.6"}},
        Verdicts{"ipv4_prefix",
                 {"192.0.2.0/24", "10.64.0.0/10"},
                 {"192.0.2.0", "192.0.2.255", "::ffff:192.0.2.77", "10.64.0.0", "10.127.255.255"},
                 {"192.0.3.0", "192.0.1.255", "10.128.0.0", "10.63.255.255", "2001:db8::1"}},
        Verdicts{"ipv4_odd_lengths",
                 {"198.51.100.128/25", "203.0.113.5/32"},
                 {"198.51.100.128", "198.51.100.255", "203.0.113.5"},
                 {"198.51.100.127", "203.0.113.4", "203.0.113.6"}},
        Verdicts{"ipv6_address",
                 {"2001:db8::7"},
                 {"2001:db8::7", "2001:DB8:0:0:0:0:0:7"},
                 {"2001:db8::8", "2001:db8::", "192.0.2.7"}},
        Verdicts{"ipv6_prefix",
                 {"2001:db8::/32", "fe80::/10"},
                 {"2001:db8::1", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "fe80::1", "febf::1"},
                 {"2001:db9::1", "2001:db7:ffff::1", "fec0::1", "10.0.0.1"}},
        Verdicts{"mapped_prefix_covers_ipv4",
                 {"::ffff:0:0/96"},
                 {"10.0.0.1", "::ffff:203.0.113.9", "255.255.255.255"},
                 {"2001:db8::1", "::1:0:0"}},
        Verdicts{"mapped_entry", {"::ffff:192.0.2.0/120"}, {"192.0.2.9", "::ffff:192.0.2.9"}, {"192.0.3.9"}},
        Verdicts{"ipv4_everyone",
                 {"0.0.0.0/0"},
                 {"10.0.0.1", "::ffff:203.0.113.9", "2001:db8::1", "fe80::1"},
                 {}},
        Verdicts{"ipv6_everyone", {"::/0"}, {"10.0.0.1", "::ffff:203.0.113.9", "2001:db8::1", "::"}, {}},
        Verdicts{"several", {"192.0.2.1", "2001:db8::/48", "198.51.100.0/24"},
                 {"192.0.2.1", "2001:db8:0:1::1", "198.51.100.200"},
                 {"192.0.2.2", "2001:db8:1::1", "198.51.101.1"}}),
    [](const ::testing::TestParamInfo<Verdicts>& info) { return std::string(info.param.name); });

TEST(ClientAllowList, RefusesEntriesThatAreNoAddressOrPrefix) {
    const struct {
        std::string entry;
        bool accepted;
    } cases[] = {
        {"192.0.2.0/24", true},
        {"192.0.2.0/024", true},
        {"192.0.2.1/32", true},
        {"2001:db8::/32", true},
        {"2001:db8::1/128", true},
        {"0.0.0.0/0", true},
        {"::/0", true},
        {"::ffff:10.0.0.0/104", true},
        // Not an address at all.
        {"", false},
        {"localhost", false},
        {"example.org", false},
        {"*", false},
        {"all", false},
        {" 192.0.2.1", false},
        {"192.0.2.1 ", false},
        {"127.1", false},
        {"010.0.0.1", false},
        {"0x7f000001", false},
        {"[::1]", false},
        {"fe80::1%eth0", false},
        {"fe80::1%1", false},
        {"fe80::1%eth0/64", false},
        {"192.0.2.1:80", false},
        // Lengths out of range or not decimal.
        {"192.0.2.0/33", false},
        {"2001:db8::/129", false},
        {"192.0.2.0/", false},
        {"192.0.2.0/-1", false},
        {"192.0.2.0/+24", false},
        {"192.0.2.0/24 ", false},
        {"192.0.2.0/0x18", false},
        {"192.0.2.0/1000", false},
        {"192.0.2.0/24/24", false},
        {"/24", false},
        // Host bits beyond the length.
        {"192.0.2.1/24", false},
        {"10.1.2.3/8", false},
        {"1.2.3.4/0", false},
        {"2001:db8::1/32", false},
        {"::1/0", false},
        {"198.51.100.128/25", true},
        {"198.51.100.192/25", false},
        {"198.51.100.192/26", true},
        {"198.51.100.193/26", false},
    };
    for (const auto& c : cases) {
        ClientAllowList list;
        // PrintToString puts the entry in quotes, so an empty one or a stray space shows in the
        // message.
        EXPECT_EQ(list.add(c.entry), c.accepted) << ::testing::PrintToString(c.entry);
        // A refused entry leaves the list as it was: loopback only.
        if (!c.accepted) EXPECT_FALSE(list.allows(address("203.0.113.1"))) << c.entry;
    }
}

}  // namespace
}  // namespace quorvane::address
