// Address literals by the service's own rules, the same on every platform.
#include "address/ip_address_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/ascii.hpp"

namespace quorvane::address {
namespace {

// A valid text is exactly four decimal numbers from 0 to 255, with no sign, space or needless
// leading zero: "0" passes, "00" and "01" do not.
TEST(IpAddressText, DottedQuads) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"0.0.0.0", true},  {"192.0.2.1", true},   {"255.255.255.255", true},
        {"127.1", false},   {"127.0.0.01", false}, {"256.0.0.1", false},
        {"1.2.3.4.5", false}, {"1..2.3", false},   {"1.2.3.", false},
        {".1.2.3", false},  {"0x7f.0.0.1", false}, {"1.2.3.4 ", false},
        {"+1.2.3.4", false}, {"", false},          {"1234.0.0.1", false},
        {"1.2.3.+4", false}, {"1.2.-0.3", false},  {"1.2.3.2555", false},
        {"1.2.3.25x", false}, {"00.1.2.3", false}, {"9.8.7.255", true},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDottedQuad(c.text).has_value(), c.valid) << c.text;
    // Checks the value as well as the verdict: the bytes come in the order written. The ASSERT
    // keeps an empty result from being dereferenced.
    const auto bytes = parseDottedQuad("192.0.2.254");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (std::array<std::uint8_t, 4>{192, 0, 2, 254}));
}

// The sixteen bytes as 32 hexadecimal digits, or "none".
std::string hexOf(std::string_view text) {
    // "none" can never equal 32 digits, so one string comparison covers both refusal and the
    // bytes.
    const auto bytes = parseIpv6Text(text);
    if (!bytes) return "none";
    std::string out;
    for (std::uint8_t b : *bytes) {
        out += lowerHexDigit(b >> 4);
        // Passes the whole byte, so this relies on lowerHexDigit using only the low four bits.
        out += lowerHexDigit(b);
    }
    return out;
}

TEST(IpAddressText, Ipv6Texts) {
    const struct {
        std::string text;
        std::string hex;  // "none": refused
    } cases[] = {
        {"::", "00000000000000000000000000000000"},
        {"::1", "00000000000000000000000000000001"},
        {"1::", "00010000000000000000000000000000"},
        {"2001:db8::7", "20010db8000000000000000000000007"},
        {"2001:DB8:0:0:0:0:0:7", "20010db8000000000000000000000007"},
        {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
        {"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
        {"::2:3:4:5:6:7:8", "00000002000300040005000600070008"},
        {"0001:0:0:0:0:0:0:0", "00010000000000000000000000000000"},
        {"::ffff:192.0.2.1", "00000000000000000000ffffc0000201"},
        {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
        // Faults.
        {"", "none"},
        {":", "none"},
        {":::", "none"},
        {"1:::2", "none"},
        {"1::2::3", "none"},
        {":1::", "none"},
        {"1::2:", "none"},
        {"1:2:3:4:5:6:7", "none"},
        {"1:2:3:4:5:6:7:8:9", "none"},
        {"1:2:3:4::5:6:7:8", "none"},
        {"00001::", "none"},
        {"g::", "none"},
        {"fe80::1%eth0", "none"},
        {"fe80::1%1", "none"},
        {"[::1]", "none"},
        {"::1.2.3.4:5", "none"},
        {"::ffff:1.2.3", "none"},
        {"::ffff:127.0.0.01", "none"},
        {"1:2:3:4:5:6:7:1.2.3.4", "none"},
        {"1.2.3.4::", "none"},
        {" ::1", "none"},
    };
    // Comparing digits, not texts, lets different spellings of one address, such as 2001:db8::7
    // and its long upper-case form, be held to the same result.
    for (const auto& c : cases) EXPECT_EQ(hexOf(c.text), c.hex) << c.text;
}

}  // namespace
}  // namespace quorvane::address
