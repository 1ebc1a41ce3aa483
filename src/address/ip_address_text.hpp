// IP address literals read the same way on every platform: the system's own
// parsers differ at the edges (some take "127.1", "0x7f.0.0.1" or a zone id
// such as "fe80::1%eth0"), and what the service allows must not depend on
// which one it was built with. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::address {

// Four decimal numbers up to 255 with dots between them and no leading
// zeros ("192.0.2.1"), as four bytes; nothing for any other text.
std::optional<std::array<std::uint8_t, 4>> parseDottedQuad(std::string_view text);

// An IPv6 address in the text form of RFC 4291: eight groups of one to four
// hexadecimal digits, or fewer with one "::" in place of the zero groups,
// optionally ending in a dotted quad ("::ffff:192.0.2.1"). No brackets, no
// zone id. As sixteen bytes in network order; nothing for any other text.
std::optional<std::array<std::uint8_t, 16>> parseIpv6Text(std::string_view text);

}  // namespace quorvane::address
